#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

class LegalConsent;

// What the pairing entry decides: the code as the user typed, pasted or scanned it (always reduced
// to at most six digits), whether it may be handed on, and the single path by which it is. A code
// reaches `submitted` only with six digits, never twice in a row unless the field was emptied in
// between, and only once consent to the terms is stored: consent given with the ticked box is
// recorded first. Once consent is on record a complete code goes on by itself.
//
// Consent is read afresh at each use from the LegalConsent it is given (the shared one unless a test
// sets another). The view binds its hidden field to `codeText` and acts on the signals. Main thread only.
class PairingEntryModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString codeText READ codeText WRITE setCodeText NOTIFY codeTextChanged)
    Q_PROPERTY(QString digitsOnlyCode READ digitsOnlyCode NOTIFY codeTextChanged)
    Q_PROPERTY(bool agreeChecked READ agreeChecked WRITE setAgreeChecked NOTIFY agreeCheckedChanged)
    Q_PROPERTY(bool consentOnRecord READ consentOnRecord NOTIFY consentOnRecordChanged)
    Q_PROPERTY(bool canSubmit READ canSubmit NOTIFY canSubmitChanged)
    Q_PROPERTY(QString lastSubmittedCode READ lastSubmittedCode NOTIFY lastSubmittedCodeChanged)

public:
    explicit PairingEntryModel(QObject *parent = nullptr);

    // A test's consent record in place of the shared one.
    void setConsent(LegalConsent *consent);

    QString codeText() const { return m_codeText; }
    // Every new text runs the change action: reduced to its code, cleared guard when empty, and
    // handed on when consent is on record and the code is complete and new.
    void setCodeText(const QString &text);
    QString digitsOnlyCode() const;
    bool agreeChecked() const { return m_agreeChecked; }
    void setAgreeChecked(bool checked);
    bool consentOnRecord() const;
    bool canSubmit() const;
    QString lastSubmittedCode() const { return m_lastSubmittedCode; }

    // Return in the field, and the Pair button (which does not react while it cannot submit).
    Q_INVOKABLE void pressReturn();
    Q_INVOKABLE void pressPair();
    // The scanner accepted `text`: the sheet closes, the boxes show it, and it goes on at once
    // when consent is on record; otherwise the field takes focus for the tick and Pair.
    Q_INVOKABLE void acceptScan(const QString &text);

signals:
    void codeTextChanged();
    void agreeCheckedChanged();
    void consentOnRecordChanged();
    void canSubmitChanged();
    void lastSubmittedCodeChanged();
    // The accepted code, six digits.
    void submitted(const QString &code);
    // The field is to give up, or take, keyboard focus.
    void focusReleased();
    void focusRequested();
    void scannerCloseRequested();

private:
    LegalConsent &consent() const;
    void submit(const QString &text);
    void setLastSubmittedCode(const QString &code);
    void announceCanSubmit();

    QPointer<LegalConsent> m_consent;
    QMetaObject::Connection m_consentConnection;
    QString m_codeText;
    QString m_lastSubmittedCode;
    bool m_agreeChecked = false;
    bool m_canSubmit = false;
};
