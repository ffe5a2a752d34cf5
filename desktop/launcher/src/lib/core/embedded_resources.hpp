#pragma once

#include "core/assets.hpp"
#include "core/capability.hpp"

// Compiled into the executable at build time by tools/embed_assets (target `ruvo_assets`, see
// cmake/assets.cmake). Only programs that link `ruvo_assets` may call these.
namespace ruvo::embedded {

// Every file of the front-end directory desktop/ui.
const AssetTable& launcher_assets();

// The permission sets under permissions/ and the capabilities under capabilities/.
const PermissionConfig& permission_config();

}  // namespace ruvo::embedded
