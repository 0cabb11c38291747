#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// Generic-password items, each named by a service and an account and holding a few bytes of
// secret data (an access token, the install's client id). This is what a Mac keeps in its
// keychain; here it is the desktop's Secret Service, or an owner-only file where none answers.
//
// Every operation is synchronous and may block the calling thread while the store answers, for as
// long as a keyring prompt stays open on the desktop: the application calls them on the secret
// store's own thread (AsyncSecretStore), never on the main thread. None throws. Implementations are
// thread-safe.
class SecretStore
{
public:
    struct Key {
        QString service;
        QString account;
    };

    enum class AddResult { Added, Duplicate, Failed };

    // What a read found: the item's data, no such item, or no answer. No answer (a locked keyring
    // whose unlock was declined, a Secret Service that failed or did not answer in time) says
    // nothing about the item: it may well be there.
    class Lookup
    {
    public:
        enum class Outcome { Found, Missing, Unanswered };

        static Lookup found(QByteArray data) { return Lookup(Outcome::Found, std::move(data)); }
        static Lookup missing() { return Lookup(Outcome::Missing, {}); }
        static Lookup unanswered() { return Lookup(Outcome::Unanswered, {}); }

        Outcome outcome() const { return m_outcome; }
        bool isFound() const { return m_outcome == Outcome::Found; }
        bool isUnanswered() const { return m_outcome == Outcome::Unanswered; }
        // The data when found; none otherwise.
        std::optional<QByteArray> value() const { return isFound() ? std::optional(m_data) : std::nullopt; }

        bool operator==(const Lookup &) const = default;

    private:
        Lookup(Outcome outcome, QByteArray data) : m_outcome(outcome), m_data(std::move(data)) {}

        Outcome m_outcome;
        QByteArray m_data;
    };

    virtual ~SecretStore() = default;

    // Creates the item; an existing item of the same service and account is left untouched (Duplicate).
    virtual AddResult add(const Key &key, const QByteArray &data) = 0;
    // Replaces the data of an existing item; false when there is none or the store failed.
    virtual bool update(const Key &key, const QByteArray &data) = 0;
    // The item's data; none when there is no such item or the store failed.
    virtual std::optional<QByteArray> find(const Key &key) = 0;
    // The item's data, telling "no such item" from "no answer"; by default a failed find counts as
    // no such item (a store that always answers). Defined here, as every virtual function of this
    // class: the Secret Service module implements it without linking the platform library.
    virtual Lookup read(const Key &key)
    {
        std::optional<QByteArray> data = find(key);
        return data ? Lookup::found(std::move(*data)) : Lookup::missing();
    }
    // Deletes the item; false when there was none or the store failed.
    virtual bool remove(const Key &key) = 0;
    // Deletes every item of `service`, whatever its account; false when the store failed.
    virtual bool removeAll(const QString &service) = 0;
    // The accounts that hold an item of `service`, in no particular order.
    virtual QStringList accounts(const QString &service) = 0;
    // False while the secrets are known to sit in a store that does not answer in this run: they
    // are out of reach, not gone. Reads then find nothing and writes fail, so a caller that would
    // replace a missing secret (a new key, a new identity) must not take "nothing found" as missing.
    virtual bool isAvailable() const { return true; }
    // True when the secrets go to the desktop's Secret Service (one answers, or the record says it
    // holds them): a refused write is then the keyring's, and nothing goes to the owner-only file.
    virtual bool usesSecretService() const { return false; }
    // After the user declined to unlock the keyring, reads stop asking again (a prompt after every
    // dismissal would never end); the user's "try again" lets the next read ask once more.
    virtual void allowUnlockPrompts() {}

    // Adds the item, or updates its data when it exists already.
    bool save(const Key &key, const QByteArray &data);

    // The store of this process, chosen at the first call and kept: the Secret Service when one
    // answers on the session bus, otherwise the owner-only file, with the choice recorded in the data
    // folder so that a later run finds the secrets wherever they are (see SecretStoreRouter).
    static SecretStore &standard();
    // The same store, held: it stays alive while the holder uses it.
    static std::shared_ptr<SecretStore> standardStore();

    // Makes the choice standard() makes, afresh.
    static std::shared_ptr<SecretStore> chooseBackend();

    // Replaces the standard store (none: choose again at the next call).
    static void overrideForTesting(std::shared_ptr<SecretStore> store);
};
