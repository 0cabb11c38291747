#include "onboarding/PairingEntryModel.h"

#include "gateway/MatrixPairing.h"
#include "onboarding/LegalConsent.h"

namespace {

constexpr qsizetype codeLength = 6;

} // namespace

PairingEntryModel::PairingEntryModel(QObject *parent)
    : QObject(parent)
{
    setConsent(nullptr);
}

void PairingEntryModel::setConsent(LegalConsent *consent)
{
    disconnect(m_consentConnection);
    m_consent = consent;
    m_consentConnection = connect(&this->consent(), &LegalConsent::changed, this, [this] {
        emit consentOnRecordChanged();
        announceCanSubmit();
    });
    emit consentOnRecordChanged();
    announceCanSubmit();
}

LegalConsent &PairingEntryModel::consent() const
{
    return m_consent ? *m_consent : LegalConsent::shared();
}

void PairingEntryModel::setCodeText(const QString &text)
{
    if (text == m_codeText)
        return;
    // The field shows what was typed until it is replaced by its code just below; storing it first
    // is what makes the field drop a letter even when the code itself did not change.
    m_codeText = text;
    emit codeTextChanged();

    const QString code = MatrixPairing::normalizePairingCode(text);
    if (code != text) {
        setCodeText(code);
        return;
    }
    if (code.isEmpty())
        setLastSubmittedCode(QString());
    announceCanSubmit();
    if (consentOnRecord() && code.size() == codeLength && code != m_lastSubmittedCode)
        submit(code);
}

QString PairingEntryModel::digitsOnlyCode() const
{
    return MatrixPairing::normalizePairingCode(m_codeText);
}

void PairingEntryModel::setAgreeChecked(bool checked)
{
    if (checked == m_agreeChecked)
        return;
    m_agreeChecked = checked;
    emit agreeCheckedChanged();
    announceCanSubmit();
}

bool PairingEntryModel::consentOnRecord() const
{
    return consent().accepted();
}

bool PairingEntryModel::canSubmit() const
{
    return digitsOnlyCode().size() == codeLength && (consentOnRecord() || m_agreeChecked);
}

void PairingEntryModel::pressReturn()
{
    if (canSubmit())
        submit(m_codeText);
}

void PairingEntryModel::pressPair()
{
    // A disabled button does not react.
    if (canSubmit())
        submit(m_codeText);
}

void PairingEntryModel::acceptScan(const QString &text)
{
    const QString code = MatrixPairing::normalizePairingCode(text);
    emit scannerCloseRequested();
    // With consent on record the field's own change action may hand the code on already; the
    // submission below then meets the repeat guard.
    setCodeText(code);
    if (consentOnRecord())
        submit(code);
    else
        emit focusRequested();
}

void PairingEntryModel::submit(const QString &text)
{
    const QString code = MatrixPairing::normalizePairingCode(text);
    if (code.size() != codeLength || code == m_lastSubmittedCode)
        return;
    setLastSubmittedCode(code);
    emit focusReleased();
    // Consent is stored before anyone hears of the code.
    if (!consentOnRecord())
        consent().acceptWithFirstCode();
    emit submitted(code);
}

void PairingEntryModel::setLastSubmittedCode(const QString &code)
{
    if (code == m_lastSubmittedCode)
        return;
    m_lastSubmittedCode = code;
    emit lastSubmittedCodeChanged();
}

void PairingEntryModel::announceCanSubmit()
{
    const bool can = canSubmit();
    if (can == m_canSubmit)
        return;
    m_canSubmit = can;
    emit canSubmitChanged();
}
