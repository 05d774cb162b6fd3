// The one configuration record and its lock callback.
#include "foundation/runtime_config.h"

namespace Vorn {

namespace {

RunTimeConfig g_CurrentConfig;
RunTimeConfig::LockCallBack g_CbLockFunction = nullptr;

}  // namespace

RunTimeConfig& RunTimeConfig::Get() { return g_CurrentConfig; }

void RunTimeConfig::SetLockCallBack(LockCallBack callback) { g_CbLockFunction = callback; }

RunTimeConfig::LockCallBack RunTimeConfig::GetLockCallBack() { return g_CbLockFunction; }

}  // namespace Vorn
