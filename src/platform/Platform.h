#pragma once

// What the operating system does differently, behind one small interface: each platform's half
// is a file of its own (PlatformPosix.cpp, PlatformWindows.cpp).

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace platform {

/// First in main: keeps the process's memory, which holds the password, out of core files and
/// crash reports; on Windows the console also takes UTF-8 and the terminal's cursor controls.
void startProgram();

/// The program's arguments in UTF-8, whatever the system's code page.
std::vector<std::string> arguments(int argc, char** argv);

/// A path from UTF-8 text, and back: the program's texts are UTF-8 on every platform.
std::filesystem::path path(const std::string& text);
std::string text(const std::filesystem::path& path);

/// True when this process may read the file.
bool readable(const std::filesystem::path& path);

/// Creates or empties a file for writing, not handed to child processes, its bytes written as
/// given: a descriptor, or -1 with errno set.
int createFile(const std::string& path);

/// This program's own file, or empty when the system will not say.
std::string programPath();

/// A TCP socket of this process, with what tells it from another one given the same number
/// later, so that a number reused for something else is never touched.
struct OpenSocket {
  intptr_t handle;
  uint64_t identity;
  bool operator==(const OpenSocket&) const = default;
};

/// The TCP sockets this process holds now.
std::vector<OpenSocket> tcpSockets();

/// Shuts a socket both ways, if it is still the one listed: the driver's read on it fails at once.
void shutDown(const OpenSocket& socket);

}  // namespace platform
