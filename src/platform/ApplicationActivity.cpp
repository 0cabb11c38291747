/*
 * Creates the shared object once and never deletes it, so static destruction cannot reach it.
 */
#include "platform/ApplicationActivity.h"

#include "platform/GuiApplicationActivity.h"

ApplicationActivity &ApplicationActivity::system()
{
    static ApplicationActivity *activity = new GuiApplicationActivity;
    return *activity;
}
