#pragma once

#include "platform/FileSecretStore.h"
#include "platform/SecretStore.h"

#include <QString>

#include <memory>
#include <mutex>
#include <optional>

// The secret store of the process over its two backends, the desktop's Secret Service and the
// owner-only file. Which of them holds the secrets is recorded in the data folder, so that a run
// that meets another backend than the run before neither loses the secrets nor replaces them:
//  - a Secret Service answers: it holds the secrets, and items found in the file (kept there by
//    runs without one) are moved into it and taken out of the file;
//  - none answers while the record names the Secret Service: the secrets are out of reach
//    (isAvailable() is false). Every read goes unanswered, every write fails and the file is left
//    alone, so nobody mistakes them for missing and makes new ones;
//  - none answers otherwise: the file holds the secrets.
// Deletes clear both backends, so nothing a delete meant to remove survives in the other one.
class SecretStoreRouter : public SecretStore
{
public:
    enum class Mode { SecretService, File, Unavailable };

    // `service` is the Secret Service of this run, none when none answered. Reads the record at
    // `recordPath` and writes it when it names another backend than the one in use; logs the
    // choice when it is not the Secret Service.
    SecretStoreRouter(std::shared_ptr<SecretStore> service, std::shared_ptr<FileSecretStore> file, QString recordPath);

    // "<data directory>/secret-store-backend".
    static QString defaultRecordPath();

    Mode mode() const { return m_mode; }
    const FileSecretStore &file() const { return *m_file; }

    AddResult add(const Key &key, const QByteArray &data) override;
    bool update(const Key &key, const QByteArray &data) override;
    std::optional<QByteArray> find(const Key &key) override;
    Lookup read(const Key &key) override;
    bool remove(const Key &key) override;
    bool removeAll(const QString &service) override;
    QStringList accounts(const QString &service) override;
    bool isAvailable() const override { return m_mode != Mode::Unavailable; }
    bool usesSecretService() const override { return m_mode != Mode::File; }
    void allowUnlockPrompts() override;

private:
    enum class Backend { SecretService, File };

    std::optional<Backend> readRecord() const;
    bool writeRecord(Backend backend) const;
    // The backend that holds the secrets in this run, after moving what the file still holds into
    // the Secret Service; none while the secrets are out of reach.
    SecretStore *holder();
    // Whether the file may hold items: a store that empties leaves no file behind.
    bool fileExists() const;
    void moveFileItems();
    // Makes the record name the Secret Service, once; false when it could not be written. Called
    // holding m_moveMutex.
    bool recordSecretService();

    std::shared_ptr<SecretStore> m_service;
    std::shared_ptr<FileSecretStore> m_file;
    QString m_recordPath;
    Mode m_mode = Mode::File;
    // The record named the Secret Service before this run: what it holds is at least as new as the file.
    bool m_serviceWasRecorded = false;

    std::mutex m_moveMutex; // guards the two flags below and one move at a time
    bool m_serviceRecorded = false;
    bool m_moveLogged = false;
};
