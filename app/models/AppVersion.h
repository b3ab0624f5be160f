/*
 * The version text and build code come from the NV_VERSION_TEXT and NV_BUILD_CODE build macros.
 */
#pragma once

#include <QString>

namespace nv {

inline QString appVersionText() { return QStringLiteral(NV_VERSION_TEXT); }
inline constexpr int appBuildCode = NV_BUILD_CODE;
inline QString appDisplayName() { return QStringLiteral("Norvale Desktop"); }

} // namespace nv
