#pragma once

// Where clients find the service: the one address it listens on, and the name Windows knows
// it by. Everything that names them (the listener, its failure report, the accepted Host names,
// the service frame) takes them from here.

#include <string>
#include <string_view>

namespace hub {

inline constexpr std::string_view kListenHost = "127.0.0.1";
inline constexpr unsigned short kListenPort = 47890;

// The name a local client may also give for the host, besides kListenHost.
inline constexpr std::string_view kLocalHostName = "localhost";

// The Windows service.
inline constexpr char kServiceName[] = "QuillmarHelperService";

// "127.0.0.1:47890".
std::string listen_address();

}  // namespace hub
