#include "platform/fs.hpp"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <utility>

#include "platform/paths.hpp"
#include "platform/windows/reparse_points.hpp"
#include "platform/windows/system_files.hpp"
#include "platform/windows/system_path.hpp"
#include "platform/windows/wide_text.hpp"

namespace quillbox::platform {
namespace {

static_assert(windows::kAttributeDirectory == FILE_ATTRIBUTE_DIRECTORY);
static_assert(windows::kAttributeDevice == FILE_ATTRIBUTE_DEVICE);
static_assert(windows::kAttributeReparsePoint == FILE_ATTRIBUTE_REPARSE_POINT);
static_assert(windows::kTagMountPoint == IO_REPARSE_TAG_MOUNT_POINT);
static_assert(windows::kTagSymlink == IO_REPARSE_TAG_SYMLINK);

// Name collisions are a matter of chance; a folder that keeps refusing new names is broken.
constexpr int kCreateAttempts = 16;

bool isSeparator(char c) {
  return c == '\\' || c == '/';
}

DWORD attributesOf(const windows::SystemPath& path) {
  return ::GetFileAttributesW(path.get());
}

bool isFolder(const windows::SystemPath& path) {
  DWORD attributes = attributesOf(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The path without its last level (and without the separators before it); empty when path
// has a single level below its volume.
std::string parentOf(const std::string& path) {
  std::size_t volume = windowsVolumeNameLength(path);
  std::size_t end = path.size();
  while (end > volume && isSeparator(path[end - 1]))
    --end;
  while (end > volume && !isSeparator(path[end - 1]))
    --end;
  while (end > volume && isSeparator(path[end - 1]))
    --end;
  return end > volume ? path.substr(0, end) : std::string();
}

// made, when given, gets each folder created, outermost first.
FsError makeFolderTree(const std::string& path, std::vector<std::string>* made) {
  std::optional<windows::SystemPath> wide = windows::systemPath(path);
  if (!wide) return FsError::other;
  if (isFolder(*wide)) return FsError::none;
  for (bool parentMade = false;;) {
    if (::CreateDirectoryW(wide->get(), nullptr)) {
      if (made) made->push_back(path);
      return FsError::none;
    }
    DWORD error = ::GetLastError();
    // Also the outcome when a concurrent request made the folder first.
    if (error == ERROR_ALREADY_EXISTS) return isFolder(*wide) ? FsError::none : FsError::other;
    if (error != ERROR_PATH_NOT_FOUND || parentMade) return windows::fsErrorOf(error);
    std::string parent = parentOf(path);
    if (parent.empty()) return windows::fsErrorOf(error);
    if (FsError failure = makeFolderTree(parent, made); failure != FsError::none) return failure;
    parentMade = true;
  }
}

// A search reports a reparse point's tag in dwReserved0.
EntryKind kindOf(const WIN32_FIND_DATAW& found) {
  return windows::entryKindOf(found.dwFileAttributes, found.dwReserved0);
}

std::string randomHex() {
  std::random_device device;
  constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (int i = 0; i < 4; ++i) {
    std::uint32_t value = device();
    for (int shift = 28; shift >= 0; shift -= 4)
      text += kDigits[(value >> shift) & 0xF];
  }
  return text;
}

// Another handle that does not share deletion (a racing removal or replacement of the same
// entry, a scanner) makes the system refuse for a moment; try again for a little while.
template <typename Attempt>
DWORD whileBusy(Attempt attempt) {
  constexpr int kAttempts = 40;
  for (int i = 0;; ++i) {
    DWORD error = attempt();
    if ((error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) || i == kAttempts) {
      return error;
    }
    ::Sleep(i < 4 ? 1u << i : 10u);
  }
}

// Windows 10 1607 and later; the headers only name it for a later target version.
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

DWORD markForDeletion(HANDLE handle) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  return ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition)
             ? ERROR_SUCCESS
             : ::GetLastError();
}

// Removes the file, link or empty folder open as handle: the name goes when the handle closes.
DWORD removeOpened(HANDLE handle, const windows::SystemPath& path) {
  // Where the system has it, one call that also takes read-only files and lets the name go at
  // once, even while others still read the file.
  FILE_DISPOSITION_INFO_EX disposition{};
  disposition.Flags = FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS |
                      FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE;
  if (::SetFileInformationByHandle(handle, kFileDispositionInfoEx, &disposition,
                                   sizeof disposition)) {
    return ERROR_SUCCESS;
  }
  DWORD error = markForDeletion(handle);
  if (error != ERROR_ACCESS_DENIED) return error;
  // A read-only file is removed like any other; should it still resist, it stays as it was.
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
      !(info.dwFileAttributes & FILE_ATTRIBUTE_READONLY)) {
    return error;
  }
  if (!::SetFileAttributesW(path.get(), info.dwFileAttributes & ~DWORD{FILE_ATTRIBUTE_READONLY})) {
    return error;
  }
  error = markForDeletion(handle);
  if (error != ERROR_SUCCESS) ::SetFileAttributesW(path.get(), info.dwFileAttributes);
  return error;
}

}  // namespace

FsError createFolders(const std::string& path) {
  if (path.find('\0') != std::string::npos) return FsError::other;
  return makeFolderTree(path, nullptr);
}

FsError createFolders(const std::string& path, std::vector<std::string>& made) {
  made.clear();
  if (path.find('\0') != std::string::npos) return FsError::other;
  return makeFolderTree(path, &made);
}

FsError readFolder(const std::string& path, std::vector<FolderEntry>& entries) {
  entries.clear();
  std::optional<windows::SystemPath> wide = windows::systemPath(path);
  if (!wide) return FsError::other;
  // A search below a regular file reports "path not found"; that file is there, though, so it
  // is a folder that cannot be read, not a missing one.
  DWORD attributes = attributesOf(*wide);
  if (attributes == INVALID_FILE_ATTRIBUTES) return windows::fsErrorOf(::GetLastError());
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return FsError::other;

  const windows::SystemPath pattern = *wide / L"*";
  WIN32_FIND_DATAW found{};
  HANDLE search = ::FindFirstFileExW(pattern.get(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                     nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) return windows::fsErrorOf(::GetLastError());

  std::vector<FolderEntry> listed;
  FsError failure = FsError::none;
  do {
    std::wstring_view name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    listed.push_back(FolderEntry{windows::utf8Text(name), kindOf(found)});
  } while (::FindNextFileW(search, &found));
  if (::GetLastError() != ERROR_NO_MORE_FILES) failure = FsError::other;
  ::FindClose(search);
  if (failure != FsError::none) return failure;

  // std::string compares like memcmp: plain unsigned byte order of the UTF-8 names.
  std::sort(listed.begin(), listed.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  entries = std::move(listed);
  return FsError::none;
}

FsError removeEntry(const std::string& path) {
  std::optional<windows::SystemPath> wide = windows::systemPath(path);
  if (!wide) return FsError::other;
  // The entry itself, never what a link points to. Opened for deletion without letting others
  // do the same, so that removals of one entry that race each other take turns: only the first
  // finds it.
  HANDLE handle = INVALID_HANDLE_VALUE;
  DWORD error = whileBusy([&] {
    handle = ::CreateFileW(wide->get(), DELETE | FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    return handle == INVALID_HANDLE_VALUE ? ::GetLastError() : DWORD{ERROR_SUCCESS};
  });
  if (handle == INVALID_HANDLE_VALUE) return windows::fsErrorOf(error);
  error = removeOpened(handle, *wide);
  ::CloseHandle(handle);
  return error == ERROR_SUCCESS ? FsError::none : windows::fsErrorOf(error);
}

StagedFile StagedFile::create(const std::string& folder, FsError& error) {
  error = FsError::other;
  if (folder.find('\0') != std::string::npos) return StagedFile();
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    std::string path = joinPath(folder, std::string(StagedFile::kNamePrefix) + randomHex());
    std::optional<windows::SystemPath> wide = windows::systemPath(path);
    if (!wide) return StagedFile();
    HANDLE handle = ::CreateFileW(wide->get(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                  nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      StagedFile file;
      file.handle_ = windows::handleValue(handle);
      file.path_ = std::move(path);
      error = FsError::none;
      return file;
    }
    DWORD code = ::GetLastError();
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) {
      error = windows::fsErrorOf(code);
      return StagedFile();
    }
  }
  return StagedFile();
}

FsError StagedFile::write(std::string_view bytes) {
  if (handle_ < 0) return FsError::other;
  while (!bytes.empty()) {
    DWORD size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(windows::handleOf(handle_), bytes.data(), size, &written, nullptr) ||
        written == 0) {
      discard();
      return FsError::other;
    }
    bytes.remove_prefix(written);
  }
  return FsError::none;
}

FsError StagedFile::matchExisting(const std::string& finalPath) {
  if (handle_ < 0) return FsError::other;
  std::optional<windows::SystemPath> wide = windows::systemPath(finalPath);
  if (!wide) {
    discard();
    return FsError::other;
  }
  DWORD attributes = attributesOf(*wide);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    if (windows::fsErrorOf(::GetLastError()) == FsError::notFound) return FsError::none;
    discard();
    return FsError::other;
  }
  // Folders and links are left to commit; a read-only file may not be overwritten in place
  // either, so it is not replaced.
  if (!(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
      (attributes & FILE_ATTRIBUTE_READONLY)) {
    discard();
    return FsError::other;
  }
  return FsError::none;
}

FsError StagedFile::commit(const std::string& finalPath) {
  if (handle_ < 0) return FsError::other;
  if (!::CloseHandle(windows::handleOf(std::exchange(handle_, -1)))) {
    discard();
    return FsError::other;
  }
  std::optional<windows::SystemPath> wide = windows::systemPath(finalPath);
  if (!wide) {
    discard();
    return FsError::other;
  }
  std::optional<windows::SystemPath> staged = windows::systemPath(path_);
  if (!staged) {
    discard();
    return FsError::other;
  }
  DWORD error = whileBusy([&] {
    // After flushData the move, too, returns only once it is on the disk.
    const DWORD flags = MOVEFILE_REPLACE_EXISTING | (flushed_ ? MOVEFILE_WRITE_THROUGH : 0);
    if (::MoveFileExW(staged->get(), wide->get(), flags)) {
      return DWORD{ERROR_SUCCESS};
    }
    DWORD code = ::GetLastError();
    // A folder in the way stays in the way.
    return isFolder(*wide) ? DWORD{ERROR_DIRECTORY} : code;
  });
  if (error != ERROR_SUCCESS) {
    discard();
    return windows::fsErrorOf(error);
  }
  path_.clear();
  return FsError::none;
}

void StagedFile::discard() {
  if (handle_ >= 0) ::CloseHandle(windows::handleOf(std::exchange(handle_, -1)));
  if (!path_.empty()) {
    if (std::optional<windows::SystemPath> wide = windows::systemPath(path_)) {
      ::DeleteFileW(wide->get());
    }
    path_.clear();
  }
}

std::optional<std::time_t> regularFileModified(const std::string& path) {
  std::optional<windows::SystemPath> wide = windows::systemPath(path);
  if (!wide) return std::nullopt;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(wide->get(), GetFileExInfoStandard, &data)) return std::nullopt;
  if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
    return std::nullopt;
  }
  return static_cast<std::time_t>(windows::unixSeconds(data.ftLastWriteTime));
}

}  // namespace quillbox::platform
