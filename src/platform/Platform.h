#pragma once

// What the operating system does differently, behind one small interface: each platform's half
// is a file of its own (PlatformPosix.cpp, PlatformWindows.cpp).

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace platform {

/// First in main: keeps the process's memory, which holds the password, out of core files and
/// crash reports; on Windows what is printed to a console is shown from UTF-8, cursor controls
/// included.
void startProgram();

/// Prints what is still buffered; on Windows, waits until the console shows it. Before an exit
/// that skips the program's own ending (std::_Exit); a normal one does it by itself.
void finishOutput();

/// Writes to the console through the same way printed text takes, so a prompt keeps its place
/// after the lines before it; false where that way is the console's own handle (Linux, or a
/// Windows program whose output goes elsewhere).
bool writeToConsole(const std::string& text);

/// The program's arguments in UTF-8, whatever the system's code page.
std::vector<std::string> arguments(int argc, char** argv);

/// A path from UTF-8 text, and back: the program's texts are UTF-8 on every platform.
std::filesystem::path path(const std::string& text);
std::string text(const std::filesystem::path& path);

/// True when this process may read the file.
bool readable(const std::filesystem::path& path);

/// A file as the system knows it, whatever link or path names it.
struct FileId {
  uint64_t device;
  uint64_t inode;
};

/// The file a path names, through any symlink; false when there is none.
bool fileId(const std::string& path, FileId* id);
/// The file a descriptor has open, and whether it is a regular file; false when it cannot say.
bool fileId(int fd, FileId* id, bool* regular);

/// Opens a file for writing, made if missing and not emptied, not handed to child processes,
/// its bytes written as given: a descriptor, or -1 with errno set.
int openForWriting(const std::string& path);
/// Empties an open file; false with errno set.
bool truncate(int fd);
/// Writes at a place in the file, the file's own position unmoved: the bytes written, or -1
/// with errno set.
long long writeAt(int fd, const char* data, size_t size, long long offset);
/// Waits until what was written is on the disk; false with errno set.
bool sync(int fd);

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
