#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>

// Where the updater stands. Equal when the case and its payload are equal (the fraction included).
// Made only through the constructors below, so a case never carries another case's payload.
struct MacUpdaterState {
    Q_GADGET
    Q_PROPERTY(Kind kind MEMBER kind CONSTANT)
    Q_PROPERTY(QString version MEMBER version CONSTANT)
    Q_PROPERTY(double fraction MEMBER fraction CONSTANT)
    Q_PROPERTY(QString reason MEMBER reason CONSTANT)
    Q_PROPERTY(bool verificationFailed MEMBER verificationFailed CONSTANT)

public:
    enum class Kind { Idle, Checking, UpToDate, Forced, Downloading, Verifying, ReadyToInstall, Failed };
    Q_ENUM(Kind)

    Kind kind = Kind::Idle;
    // The update in question: forced, downloading, verifying and readyToInstall.
    QString version;
    // downloading only: 0 when the download starts; it is not updated while it runs.
    double fraction = 0;
    // failed only: the text the user is shown.
    QString reason;
    // forced only: the last attempt at this mandatory update failed its verification. The forced
    // screen then offers a retry instead of showing progress that will never come, and a check may
    // run again (still no more than one a minute).
    bool verificationFailed = false;

    static MacUpdaterState idle() { return {}; }
    static MacUpdaterState checking() { return withKind(Kind::Checking); }
    static MacUpdaterState upToDate() { return withKind(Kind::UpToDate); }
    static MacUpdaterState forced(QString version);
    static MacUpdaterState forcedAfterFailedVerification(QString version);
    static MacUpdaterState downloading(QString version, double fraction);
    static MacUpdaterState verifying(QString version);
    static MacUpdaterState readyToInstall(QString version);
    static MacUpdaterState failed(QString reason);

    // The developer's form for logs and test output: `downloading(version: "1.3", fraction: 0)`.
    QString rendering() const;

    bool operator==(const MacUpdaterState &) const = default;

private:
    static MacUpdaterState withKind(Kind kind, QString version = {});
};

Q_DECLARE_METATYPE(MacUpdaterState)
