#pragma once

#include <QString>

#include <concepts>
#include <type_traits>

// The site label of a non-fatal report, passed as a deferred expression: either a fixed text
// or a callable that assembles the label. It is evaluated at most once, and only when a report
// actually goes out, so a suppressed occurrence never builds a run-time label.
//
// A SiteLabel refers to what it was made from without copying it; it lives only for the call
// it is passed to and must never be stored.
class SiteLabel
{
public:
    // A fixed label written in the program, e.g. "MatrixSession.deliverText".
    SiteLabel(const char *literal) : m_literal(literal) {}

    // A label assembled at run time, e.g. [&] { return "MacUpdateInstaller.run(" + path + ")"; }.
    template <typename F>
        requires(std::is_invocable_r_v<QString, const F &> && !std::is_convertible_v<const F &, const char *>)
    SiteLabel(const F &make)
        : m_callable(static_cast<const void *>(&make))
        , m_invoke([](const void *callable) -> QString { return (*static_cast<const F *>(callable))(); })
    {
    }

    QString evaluate() const
    {
        return m_invoke ? m_invoke(m_callable) : QString::fromUtf8(m_literal);
    }

private:
    const char *m_literal = nullptr;
    const void *m_callable = nullptr;
    QString (*m_invoke)(const void *) = nullptr;
};
