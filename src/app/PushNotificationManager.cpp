#include "app/PushNotificationManager.h"

PushNotificationManager &PushNotificationManager::shared()
{
    static PushNotificationManager instance;
    return instance;
}
