#pragma once

#include <QNetworkReply>
#include <QPointer>

// Holds the reply of one request while a coroutine awaits it, and deletes it from the event loop once
// the coroutine is done with it: the coroutine resumes inside the reply's own finished signal. The
// access manager deletes its replies itself when it goes (application exit), hence the guarded pointer.
struct NetworkReplyHolder {
    QPointer<QNetworkReply> reply;

    ~NetworkReplyHolder()
    {
        if (reply)
            reply->deleteLater();
    }
};
