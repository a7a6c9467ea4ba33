#include "platform/vanishing_files.hpp"

#include <windows.h>

#include <optional>
#include <string_view>
#include <vector>

#include "platform/windows/system_path.hpp"

namespace quillbox::platform {

bool openFilesCanVanish(const std::string& folder) {
  std::optional<windows::SystemPath> path = windows::systemPath(folder.empty() ? "." : folder);
  if (!path) return false;
  // A share named by its server is remote whatever it is mapped as.
  constexpr std::wstring_view kSharePrefix = L"\\\\?\\UNC\\";
  if (path->text().starts_with(kSharePrefix)) return true;
  // The volume's root, which the drive type is asked of; the folder itself need not exist.
  std::vector<wchar_t> root(path->text().size() + 2);
  if (!::GetVolumePathNameW(path->get(), root.data(), static_cast<DWORD>(root.size()))) {
    return false;
  }
  if (std::wstring_view(root.data()).starts_with(kSharePrefix)) return true;
  return ::GetDriveTypeW(root.data()) == DRIVE_REMOTE;
}

}  // namespace quillbox::platform
