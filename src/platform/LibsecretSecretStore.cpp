// GLib's headers name a struct member "signals", which Qt defines as a macro: include them first.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include "platform/LibsecretSecretStore.h"

#include <condition_variable>
#include <thread>

namespace {

// The static is built once and lives until the process ends, so the pointer stays valid for
// libsecret. With SECRET_SCHEMA_NONE the schema name takes part in matching: changing it, or an
// attribute name, would leave items stored earlier unfound.
const SecretSchema *schema()
{
    static const SecretSchema instance = [] {
        // Zeroing the struct leaves a null name after the two attributes, which marks the end of
        // the list.
        SecretSchema s{};
        s.name = "com.brisklab.kestrel9.GenericPassword";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &instance;
}

// A cancellable that cancels itself when the time is up, so that no call on the bus waits for ever.
class Deadline
{
public:
    // Starts a thread that sleeps until the destructor sets m_done or the limit passes, and
    // cancels only in the second case. The predicate guards against spurious wakeups and against
    // m_done being set before the wait begins.
    explicit Deadline(std::chrono::milliseconds limit)
        : m_cancellable(g_cancellable_new())
        , m_watch([this, limit] {
            std::unique_lock lock(m_mutex);
            if (!m_finished.wait_for(lock, limit, [this] { return m_done; }))
                g_cancellable_cancel(m_cancellable);
        })
    {
    }

    ~Deadline()
    {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        // Wakes the watcher at once, so a quick call does not sit out the whole limit. The join
        // must come before the unref, or the watcher could cancel an object already freed.
        m_finished.notify_one();
        m_watch.join();
        g_object_unref(m_cancellable);
    }

    Deadline(const Deadline &) = delete;
    Deadline &operator=(const Deadline &) = delete;

    GCancellable *cancellable() const { return m_cancellable; }

private:
    GCancellable *m_cancellable;
    std::mutex m_mutex;
    std::condition_variable m_finished;
    bool m_done = false;
    std::thread m_watch; // last: it starts running once everything above is ready
};

// Owns a string-to-string attribute table built from our texts.
class Attributes
{
public:
    // The table frees its keys and values with g_free, so each string goes in as a g_strdup copy.
    // Without an account the table holds the service alone and so matches all of its accounts.
    explicit Attributes(const QString &service, const QString *account = nullptr)
        : m_table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free))
    {
        g_hash_table_insert(m_table, g_strdup("service"), g_strdup(service.toUtf8().constData()));
        if (account)
            g_hash_table_insert(m_table, g_strdup("account"), g_strdup(account->toUtf8().constData()));
    }
    explicit Attributes(const SecretStore::Key &key) : Attributes(key.service, &key.account) {}
    ~Attributes() { g_hash_table_unref(m_table); }
    Attributes(const Attributes &) = delete;
    Attributes &operator=(const Attributes &) = delete;

    GHashTable *table() const { return m_table; }

private:
    GHashTable *m_table;
};

// Drops the error's text: it may quote what was being stored, and failures are answered, not logged.
bool succeeded(GError *&error)
{
    const bool ok = error == nullptr;
    // Also sets the caller's pointer back to null, which GLib requires before the same variable is
    // passed to another call, as connect does.
    g_clear_error(&error);
    return ok;
}

} // namespace

std::shared_ptr<LibsecretSecretStore> LibsecretSecretStore::connect(std::chrono::milliseconds timeout)
{
    // One deadline spans both steps: with a limit of 10 s, a bus that takes 4 s leaves 6 s for
    // opening the session.
    Deadline deadline(timeout);
    GError *error = nullptr;
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, deadline.cancellable(), &error);
    if (!succeeded(error) || !bus)
        return nullptr;
    // By default GLib ends the whole process when the session bus goes away; that is the
    // application's decision, not the keychain's.
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    g_object_unref(bus);

    // Opening a session is a call the Secret Service itself must answer, so success means it is there.
    SecretService *service = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION,
                                                      deadline.cancellable(), &error);
    if (!succeeded(error) || !service) {
        if (service)
            g_object_unref(service);
        return nullptr;
    }
    // The constructor is private, so std::make_shared cannot reach it. The new store takes over
    // the reference to service, and its destructor drops it.
    return std::shared_ptr<LibsecretSecretStore>(new LibsecretSecretStore(service));
}

LibsecretSecretStore::LibsecretSecretStore(SecretService *service)
    : m_service(service)
{
}

LibsecretSecretStore::~LibsecretSecretStore()
{
    g_object_unref(m_service);
}

// The return value tells whether the service answered, and data tells whether the item exists; on
// failure data is left as it was. Takes no lock itself: the caller must hold m_mutex.
bool LibsecretSecretStore::lookup(const Key &key, std::optional<QByteArray> &data)
{
    const Attributes attributes(key);
    GError *error = nullptr;
    SecretValue *value = nullptr;
    {
        Deadline deadline(operationTimeout);
        value = secret_service_lookup_sync(m_service, schema(), attributes.table(), deadline.cancellable(), &error);
    }
    if (!succeeded(error)) {
        if (value)
            secret_value_unref(value);
        return false;
    }
    data.reset();
    if (value) {
        gsize length = 0;
        const gchar *bytes = secret_value_get(value, &length);
        // The explicit length keeps zero bytes inside the secret, and the copy is made before the
        // value is released. An item of zero length still counts as present.
        data = QByteArray(bytes, static_cast<qsizetype>(length));
        secret_value_unref(value);
    }
    return true;
}

// Overwrites an existing item with the same attributes, so add and update look the key up first.
// The caller must hold m_mutex.
bool LibsecretSecretStore::store(const Key &key, const QByteArray &data)
{
    const Attributes attributes(key);
    // Both arguments are filled in one pass, so a "%2" within the service name stays as it is.
    // Service "mail" and account "work" give "mail (work)".
    const QByteArray label = QStringLiteral("%1 (%2)").arg(key.service, key.account).toUtf8();
    SecretValue *value = secret_value_new(data.constData(), data.size(), "application/octet-stream");
    GError *error = nullptr;
    gboolean stored = FALSE;
    {
        Deadline deadline(operationTimeout);
        stored = secret_service_store_sync(m_service, schema(), attributes.table(), SECRET_COLLECTION_DEFAULT,
                                           label.constData(), value, deadline.cancellable(), &error);
    }
    secret_value_unref(value);
    return succeeded(error) && stored;
}

SecretStore::AddResult LibsecretSecretStore::add(const Key &key, const QByteArray &data)
{
    // Held across the lookup and the store, so two threads sharing this object cannot both find
    // the key absent and both add it.
    std::lock_guard lock(m_mutex);
    std::optional<QByteArray> existing;
    if (!lookup(key, existing))
        return AddResult::Failed;
    if (existing)
        return AddResult::Duplicate;
    return store(key, data) ? AddResult::Added : AddResult::Failed;
}

bool LibsecretSecretStore::update(const Key &key, const QByteArray &data)
{
    std::lock_guard lock(m_mutex);
    std::optional<QByteArray> existing;
    if (!lookup(key, existing) || !existing)
        return false;
    // Storing under the same attributes replaces the item's secret in place.
    return store(key, data);
}

std::optional<QByteArray> LibsecretSecretStore::find(const Key &key)
{
    std::lock_guard lock(m_mutex);
    std::optional<QByteArray> data;
    if (!lookup(key, data))
        return std::nullopt;
    return data;
}

bool LibsecretSecretStore::remove(const Key &key)
{
    std::lock_guard lock(m_mutex);
    const Attributes attributes(key);
    GError *error = nullptr;
    gboolean removed = FALSE;
    {
        Deadline deadline(operationTimeout);
        removed = secret_service_clear_sync(m_service, schema(), attributes.table(), deadline.cancellable(), &error);
    }
    // Clearing reports FALSE without an error when nothing matched, so removing an absent key
    // returns false.
    return succeeded(error) && removed;
}

bool LibsecretSecretStore::removeAll(const QString &service)
{
    std::lock_guard lock(m_mutex);
    const Attributes attributes(service);
    GError *error = nullptr;
    {
        Deadline deadline(operationTimeout);
        // Clears every unlocked item matching the attributes given, so every account of the service.
        secret_service_clear_sync(m_service, schema(), attributes.table(), deadline.cancellable(), &error);
    }
    // Whether something was cleared is ignored: a service with no items counts as success.
    return succeeded(error);
}

QStringList LibsecretSecretStore::accounts(const QString &service)
{
    std::lock_guard lock(m_mutex);
    const Attributes attributes(service);
    GError *error = nullptr;
    GList *items = nullptr;
    {
        Deadline deadline(operationTimeout);
        // SECRET_SEARCH_ALL asks for all matches instead of the first one. Secrets are not loaded,
        // as the attributes alone carry the account names.
        items = secret_service_search_sync(m_service, schema(), attributes.table(), SECRET_SEARCH_ALL,
                                           deadline.cancellable(), &error);
    }
    QStringList found;
    if (succeeded(error)) {
        for (GList *entry = items; entry; entry = entry->next) {
            // The call returns a reference of our own, and the account text belongs to the table,
            // so it is copied into a QString before the unref.
            GHashTable *itemAttributes = secret_item_get_attributes(SECRET_ITEM(entry->data));
            if (const auto *account = static_cast<const gchar *>(g_hash_table_lookup(itemAttributes, "account")))
                found.append(QString::fromUtf8(account));
            g_hash_table_unref(itemAttributes);
        }
    }
    // Releases the list together with its reference to each item; a null list is accepted, so
    // failure needs no separate path.
    g_list_free_full(items, g_object_unref);
    return found;
}
