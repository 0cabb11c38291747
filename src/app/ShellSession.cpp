/*
 * Holds the registered session in a function-local QPointer, which reads as null again once that
 * session is destroyed.
 */
#include "app/ShellSession.h"

#include <QPointer>

namespace {

QPointer<ShellSession> &instance()
{
    static QPointer<ShellSession> session;
    return session;
}

} // namespace

ShellSession::~ShellSession() = default;

ShellSession *ShellSession::appInstance()
{
    return instance();
}

void ShellSession::setAppInstance(ShellSession *session)
{
    instance() = session;
}
