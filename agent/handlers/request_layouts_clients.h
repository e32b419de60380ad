// Client-pool and configuration-client requests.
// Included by request_layouts.h only.
#pragma once

// None is read from a fixed layout yet.
inline constexpr std::span<const BodyLayout *const> kClientBodies{};
