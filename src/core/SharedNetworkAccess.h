#pragma once

#include <QNetworkAccessManager>

// The process's one network access manager, shared by the registrar calls as one URL session would be.
// It belongs to the application object and goes with it, so a reply being awaited never loses its
// manager in the middle of a call. Main thread only.
class SharedNetworkAccess
{
public:
    static QNetworkAccessManager &manager();

    SharedNetworkAccess() = delete;
};
