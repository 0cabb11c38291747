// GLib's headers name a struct member "signals", which Qt defines as a macro: include them first.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include "secretservice/LibsecretSecretStore.h"

#include <condition_variable>
#include <thread>

namespace {

// A failure text taken from the Secret Service is cut here: it only has to say what went wrong.
constexpr qsizetype maxReasonLength = 300;

SecretSchema makeSchema(SecretSchemaFlags flags)
{
    SecretSchema s{};
    s.name = "com.brisklab.kestrel9.GenericPassword";
    s.flags = flags;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
}

// Items are stored under the schema's name.
const SecretSchema *storingSchema()
{
    static const SecretSchema instance = makeSchema(SECRET_SCHEMA_NONE);
    return &instance;
}

// Searches leave the name out: GNOME Keyring keeps a locked item's schema name only in a generic
// form, so a search naming it would find nothing in a locked keyring, which would read as "no
// sign-in". The service names are this application's own, so they alone keep other programs'
// items apart.
const SecretSchema *searchingSchema()
{
    static const SecretSchema instance = makeSchema(SECRET_SCHEMA_DONT_MATCH_NAME);
    return &instance;
}

GQuark dismissedQuark()
{
    return g_quark_from_static_string("kestrel9-secret-prompt");
}

// Cancelled once, when the application quits: every prompt open then, or opened later, is dismissed.
GCancellable *quitting()
{
    static GCancellable *const cancellable = g_cancellable_new();
    return cancellable;
}

// One call on the Secret Service: a cancellable that cancels itself when the call has taken too
// long, except while a keyring prompt is open, since the user may take their time with it. The
// prompt handling finds the call of its thread through current().
class Operation
{
public:
    explicit Operation(std::chrono::milliseconds limit)
        : m_limit(limit)
        , m_cancellable(g_cancellable_new())
        , m_deadline(std::chrono::steady_clock::now() + limit)
        , m_outer(s_current)
        , m_watch([this] { watch(); })
    {
        s_current = this;
    }

    ~Operation()
    {
        s_current = m_outer;
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_changed.notify_one();
        m_watch.join();
        g_object_unref(m_cancellable);
    }

    Operation(const Operation &) = delete;
    Operation &operator=(const Operation &) = delete;

    // The call under way on this thread; none outside one.
    static Operation *current() { return s_current; }

    GCancellable *cancellable() const { return m_cancellable; }

    void promptOpened()
    {
        {
            std::lock_guard lock(m_mutex);
            ++m_openPrompts;
            m_prompted = true;
        }
        m_changed.notify_one();
    }

    // The call gets its whole time again once the user has answered.
    void promptClosed()
    {
        {
            std::lock_guard lock(m_mutex);
            --m_openPrompts;
            m_deadline = std::chrono::steady_clock::now() + m_limit;
        }
        m_changed.notify_one();
    }

    bool prompted() const
    {
        std::lock_guard lock(m_mutex);
        return m_prompted;
    }

    bool timedOut() const
    {
        std::lock_guard lock(m_mutex);
        return m_timedOut;
    }

    std::chrono::milliseconds limit() const { return m_limit; }

private:
    void watch()
    {
        std::unique_lock lock(m_mutex);
        while (!m_done) {
            if (m_openPrompts > 0) {
                m_changed.wait(lock);
                continue;
            }
            const auto deadline = m_deadline;
            if (m_changed.wait_until(lock, deadline) == std::cv_status::timeout && !m_done && m_openPrompts == 0
                && m_deadline == deadline) {
                m_timedOut = true;
                g_cancellable_cancel(m_cancellable);
                return;
            }
        }
    }

    static thread_local Operation *s_current;

    const std::chrono::milliseconds m_limit;
    GCancellable *m_cancellable;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::chrono::steady_clock::time_point m_deadline;
    int m_openPrompts = 0;
    bool m_done = false;
    bool m_timedOut = false;
    bool m_prompted = false;
    Operation *m_outer;
    std::thread m_watch; // last: it starts running once everything above is ready
};

thread_local Operation *Operation::s_current = nullptr;

// The prompt's own answer decides: a dismissed prompt becomes an error of ours. (libsecret's default
// handling leaves such a call waiting for ever when the Secret Service answers a dismissal with a
// value of another type, as GNOME Keyring does.)
void returnPromptOutcome(GTask *task, Operation *operation, GVariant *value, GError *error)
{
    if (operation)
        operation->promptClosed();
    if (value)
        g_task_return_pointer(task, value, reinterpret_cast<GDestroyNotify>(g_variant_unref));
    else if (error)
        g_task_return_error(task, error);
    else
        g_task_return_new_error(task, dismissedQuark(), 1, "the keyring prompt was dismissed");
}

// A prompt's answer of another type than the call expects is a dismissal (a Secret Service answers
// a dismissed prompt with an empty text); it is checked here rather than by libsecret, which
// would warn about it on stderr.
GVariant *expectedAnswer(GVariant *value, const GVariantType *returnType)
{
    if (value && returnType && !g_variant_is_of_type(value, returnType)) {
        g_variant_unref(value);
        return nullptr;
    }
    return value;
}

struct PromptRun {
    GTask *task;
    Operation *operation;
    GVariantType *returnType;
};

void promptPerformed(GObject *source, GAsyncResult *result, gpointer data)
{
    auto *run = static_cast<PromptRun *>(data);
    GError *error = nullptr;
    GVariant *value = expectedAnswer(secret_prompt_perform_finish(SECRET_PROMPT(source), result, &error), run->returnType);
    returnPromptOutcome(run->task, run->operation, value, error);
    g_object_unref(run->task);
    if (run->returnType)
        g_variant_type_free(run->returnType);
    delete run;
}

// Runs a prompt the Secret Service asks for with no time limit but the user's answer (or quitting).
void promptAsync(SecretService *self, SecretPrompt *prompt, const GVariantType *returnType, GCancellable *cancellable,
                 GAsyncReadyCallback callback, gpointer userData)
{
    GTask *task = g_task_new(self, cancellable, callback, userData);
    g_task_set_check_cancellable(task, FALSE);
    Operation *operation = Operation::current();
    if (operation)
        operation->promptOpened();
    secret_prompt_perform(prompt, nullptr, nullptr, quitting(), promptPerformed,
                          new PromptRun{task, operation, returnType ? g_variant_type_copy(returnType) : nullptr});
}

GVariant *promptFinish(SecretService *, GAsyncResult *result, GError **error)
{
    return static_cast<GVariant *>(g_task_propagate_pointer(G_TASK(result), error));
}

GVariant *promptSync(SecretService *, SecretPrompt *prompt, GCancellable *, const GVariantType *returnType,
                     GError **error)
{
    Operation *operation = Operation::current();
    if (operation)
        operation->promptOpened();
    GError *failure = nullptr;
    GVariant *value = expectedAnswer(secret_prompt_perform_sync(prompt, nullptr, quitting(), nullptr, &failure), returnType);
    if (operation)
        operation->promptClosed();
    if (!value && !failure)
        failure = g_error_new_literal(dismissedQuark(), 1, "the keyring prompt was dismissed");
    if (failure)
        g_propagate_error(error, failure);
    return value;
}

void promptingServiceClassInit(gpointer klass, gpointer)
{
    auto *service = static_cast<SecretServiceClass *>(klass);
    service->prompt_sync = promptSync;
    service->prompt_async = promptAsync;
    service->prompt_finish = promptFinish;
}

// The Secret Service proxy with our prompt handling.
GType promptingServiceType()
{
    static const GType type = g_type_register_static_simple(SECRET_TYPE_SERVICE, "Kestrel9PromptingSecretService",
                                                            sizeof(SecretServiceClass), promptingServiceClassInit,
                                                            sizeof(SecretService), nullptr, GTypeFlags(0));
    return type;
}

// Owns a string-to-string attribute table built from our texts.
class Attributes
{
public:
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

// Items found by a search, released with the list.
class ItemList
{
public:
    explicit ItemList(GList *items = nullptr) : m_items(items) {}
    ~ItemList() { g_list_free_full(m_items, g_object_unref); }
    ItemList(const ItemList &) = delete;
    ItemList &operator=(const ItemList &) = delete;

    GList *get() const { return m_items; }
    GList **out() { return &m_items; }

private:
    GList *m_items;
};

// Why a call failed, for the log: the time limit, the user's dismissal, or the Secret Service's
// own words (which never hold the secret: it travels in the call, not in the answer).
QString reasonOf(const GError *error, const Operation &operation)
{
    if (operation.timedOut())
        return QStringLiteral("no answer within %1 ms").arg(operation.limit().count());
    if (error && error->domain == dismissedQuark())
        return QStringLiteral("the keyring prompt was dismissed");
    if (error)
        return QString::fromUtf8(error->message).left(maxReasonLength);
    return QStringLiteral("the keyring stayed locked");
}

} // namespace

std::unique_ptr<LibsecretSecretStore> LibsecretSecretStore::connect(std::chrono::milliseconds timeout,
                                                                    std::chrono::milliseconds callTimeout, LogFunction log)
{
    Operation operation(timeout);
    GError *error = nullptr;
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, operation.cancellable(), &error);
    if (error || !bus) {
        g_clear_error(&error);
        return nullptr;
    }
    // By default GLib ends the whole process when the session bus goes away; that is the
    // application's decision, not the keychain's.
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    g_object_unref(bus);

    // Opening a session is a call the Secret Service itself must answer, so success means it is there.
    SecretService *service = secret_service_open_sync(promptingServiceType(), nullptr, SECRET_SERVICE_OPEN_SESSION,
                                                      operation.cancellable(), &error);
    if (error || !service) {
        g_clear_error(&error);
        if (service)
            g_object_unref(service);
        return nullptr;
    }
    return std::unique_ptr<LibsecretSecretStore>(new LibsecretSecretStore(service, callTimeout, log));
}

void LibsecretSecretStore::dismissPrompts()
{
    g_cancellable_cancel(quitting());
}

LibsecretSecretStore::LibsecretSecretStore(SecretService *service, std::chrono::milliseconds callTimeout, LogFunction log)
    : m_service(service)
    , m_callTimeout(callTimeout)
    , m_log(log)
{
}

void LibsecretSecretStore::logFailure(const char *what, const QString &reason) const
{
    if (m_log)
        m_log(QStringLiteral("🔐 Secret Service: ") + QLatin1String(what) + QStringLiteral(" failed: ") + reason);
}

LibsecretSecretStore::~LibsecretSecretStore()
{
    g_object_unref(m_service);
}

SecretStore::Lookup LibsecretSecretStore::lookup(const Key &key, bool mayPrompt)
{
    const Attributes attributes(key);
    Operation operation(m_callTimeout);
    GError *error = nullptr;
    ItemList items(secret_service_search_sync(m_service, searchingSchema(), attributes.table(), SECRET_SEARCH_ALL,
                                              operation.cancellable(), &error));
    if (error) {
        logFailure("reading an item", reasonOf(error, operation));
        g_clear_error(&error);
        return Lookup::unanswered();
    }

    SecretItem *item = nullptr;
    ItemList locked;
    for (GList *entry = items.get(); entry; entry = entry->next) {
        auto *candidate = SECRET_ITEM(entry->data);
        if (!secret_item_get_locked(candidate)) {
            item = candidate;
            break;
        }
        *locked.out() = g_list_append(*locked.out(), g_object_ref(candidate));
    }
    ItemList unlocked;
    if (!item && locked.get()) {
        if (!mayPrompt) {
            logFailure("reading an item", QStringLiteral("the keyring is locked and its unlock was declined"));
            return Lookup::unanswered();
        }
        const gint count = secret_service_unlock_sync(m_service, locked.get(), operation.cancellable(), unlocked.out(), &error);
        if (error || count <= 0 || !unlocked.get()) {
            // The user saw the prompt and did not unlock: that is their answer for now.
            if (operation.prompted())
                m_unlockDeclined = true;
            logFailure("reading an item", reasonOf(error, operation));
            g_clear_error(&error);
            return Lookup::unanswered();
        }
        m_unlockDeclined = false;
        item = SECRET_ITEM(unlocked.get()->data);
    }
    if (!item)
        return Lookup::missing();

    if (!secret_item_load_secret_sync(item, operation.cancellable(), &error)) {
        logFailure("reading an item", reasonOf(error, operation));
        g_clear_error(&error);
        return Lookup::unanswered();
    }
    SecretValue *value = secret_item_get_secret(item);
    if (!value) {
        logFailure("reading an item", reasonOf(nullptr, operation));
        return Lookup::unanswered();
    }
    gsize length = 0;
    const gchar *bytes = secret_value_get(value, &length);
    QByteArray data(bytes, static_cast<qsizetype>(length));
    secret_value_unref(value);
    return Lookup::found(std::move(data));
}

bool LibsecretSecretStore::store(const Key &key, const QByteArray &data)
{
    const Attributes attributes(key);
    const QByteArray label = QStringLiteral("%1 (%2)").arg(key.service, key.account).toUtf8();
    SecretValue *value = secret_value_new(data.constData(), data.size(), "application/octet-stream");
    GError *error = nullptr;
    Operation operation(m_callTimeout);
    const gboolean stored = secret_service_store_sync(m_service, storingSchema(), attributes.table(), SECRET_COLLECTION_DEFAULT,
                                                      label.constData(), value, operation.cancellable(), &error);
    secret_value_unref(value);
    if (error || !stored) {
        logFailure("storing an item", reasonOf(error, operation));
        g_clear_error(&error);
        return false;
    }
    return true;
}

SecretStore::AddResult LibsecretSecretStore::add(const Key &key, const QByteArray &data)
{
    std::lock_guard lock(m_mutex);
    // A write is the user's own doing (pairing, say): it may always ask to unlock.
    const Lookup existing = lookup(key, true);
    if (existing.isUnanswered())
        return AddResult::Failed;
    if (existing.isFound())
        return AddResult::Duplicate;
    return store(key, data) ? AddResult::Added : AddResult::Failed;
}

bool LibsecretSecretStore::update(const Key &key, const QByteArray &data)
{
    std::lock_guard lock(m_mutex);
    if (!lookup(key, true).isFound())
        return false;
    // Storing under the same attributes replaces the item's secret in place.
    return store(key, data);
}

SecretStore::Lookup LibsecretSecretStore::read(const Key &key)
{
    std::lock_guard lock(m_mutex);
    return lookup(key, !m_unlockDeclined);
}

std::optional<QByteArray> LibsecretSecretStore::find(const Key &key)
{
    return read(key).value();
}

bool LibsecretSecretStore::remove(const Key &key)
{
    std::lock_guard lock(m_mutex);
    const Attributes attributes(key);
    GError *error = nullptr;
    Operation operation(m_callTimeout);
    const gboolean removed = secret_service_clear_sync(m_service, searchingSchema(), attributes.table(), operation.cancellable(), &error);
    if (error) {
        logFailure("removing an item", reasonOf(error, operation));
        g_clear_error(&error);
        return false;
    }
    return removed;
}

bool LibsecretSecretStore::removeAll(const QString &service)
{
    std::lock_guard lock(m_mutex);
    const Attributes attributes(service);
    GError *error = nullptr;
    Operation operation(m_callTimeout);
    // Clears every unlocked item matching the attributes given, so every account of the service.
    secret_service_clear_sync(m_service, searchingSchema(), attributes.table(), operation.cancellable(), &error);
    if (error) {
        logFailure("removing items", reasonOf(error, operation));
        g_clear_error(&error);
        return false;
    }
    return true;
}

QStringList LibsecretSecretStore::accounts(const QString &service)
{
    std::lock_guard lock(m_mutex);
    const Attributes attributes(service);
    GError *error = nullptr;
    Operation operation(m_callTimeout);
    ItemList items(secret_service_search_sync(m_service, searchingSchema(), attributes.table(), SECRET_SEARCH_ALL,
                                              operation.cancellable(), &error));
    QStringList found;
    if (error) {
        logFailure("listing items", reasonOf(error, operation));
        g_clear_error(&error);
        return found;
    }
    for (GList *entry = items.get(); entry; entry = entry->next) {
        GHashTable *itemAttributes = secret_item_get_attributes(SECRET_ITEM(entry->data));
        if (const auto *account = static_cast<const gchar *>(g_hash_table_lookup(itemAttributes, "account")))
            found.append(QString::fromUtf8(account));
        g_hash_table_unref(itemAttributes);
    }
    return found;
}
