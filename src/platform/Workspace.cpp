/*
 * Keeps the process's one workspace in a function-local static, built on first use; install() may
 * destroy the object an earlier current() reference names.
 */
#include "platform/Workspace.h"

#include "platform/DesktopWorkspace.h"

namespace {

std::shared_ptr<Workspace> &installed()
{
    static std::shared_ptr<Workspace> workspace = std::make_shared<DesktopWorkspace>();
    return workspace;
}

} // namespace

Workspace &Workspace::current()
{
    return *installed();
}

void Workspace::install(std::shared_ptr<Workspace> workspace)
{
    installed() = workspace ? std::move(workspace) : std::make_shared<DesktopWorkspace>();
}
