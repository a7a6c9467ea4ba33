#include "platform/extended_length_path.hpp"

#include <vector>

#include "platform/path_characters.hpp"
#include "platform/paths.hpp"

namespace quillbox::platform {
namespace {

std::string withBackslashes(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

enum class Form { absolute, relative, invalid };

// Where an absolute path's volume ends: root is the volume behind the prefix, rest what follows.
struct Split {
  Form form = Form::relative;
  std::string root;
  std::string_view rest;
};

Split splitVolume(std::string_view path) {
  Split split;
  const bool twoSeparators =
      path.size() >= 2 && isWindowsSeparator(path[0]) && isWindowsSeparator(path[1]);
  if (twoSeparators && path.size() >= 3 && (path[2] == '.' || path[2] == '?') &&
      (path.size() == 3 || isWindowsSeparator(path[3]))) {
    // A device path: the same names as the extended form, but normalised first.
    std::size_t volume = windowsVolumeNameLength(path);
    if (volume <= 4) return {Form::invalid, {}, {}};
    split.root = std::string(kExtendedLengthPrefix) + withBackslashes(path.substr(4, volume - 4));
    split.rest = path.substr(volume);
  } else if (twoSeparators) {
    std::size_t volume = windowsVolumeNameLength(path);
    std::string_view share = path.substr(2, volume - 2);
    std::size_t between = share.find_first_of("\\/");
    if (between == 0 || between == std::string_view::npos || between + 1 == share.size()) {
      return {Form::invalid, {}, {}};
    }
    split.root = std::string(kExtendedLengthPrefix) + "UNC\\" + withBackslashes(share);
    split.rest = path.substr(volume);
  } else if (path.size() >= 3 && isAsciiLetter(path[0]) && path[1] == ':' &&
             isWindowsSeparator(path[2])) {
    split.root = std::string(kExtendedLengthPrefix) + asciiUpperForPaths(path[0]) + ':';
    split.rest = path.substr(2);
  } else {
    return split;
  }
  split.form = Form::absolute;
  return split;
}

}  // namespace

std::optional<std::string> extendedLengthPath(std::string_view path,
                                              std::string_view workingDirectory) {
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  if (path.starts_with(kExtendedLengthPrefix)) return std::string(path);
  // The system's own spelling of the same prefix.
  if (path.starts_with(R"(\??\)")) {
    return std::string(kExtendedLengthPrefix).append(path.substr(4));
  }

  Split split = splitVolume(path);
  if (split.form == Form::invalid) return std::nullopt;
  std::vector<std::string_view> levels;
  std::string_view rest = split.rest;
  if (split.form == Form::relative) {
    Split base = splitVolume(workingDirectory);
    if (workingDirectory.starts_with(kExtendedLengthPrefix)) {
      std::size_t volume = windowsVolumeNameLength(workingDirectory);
      base = {Form::absolute, std::string(workingDirectory.substr(0, volume)),
              workingDirectory.substr(volume)};
    }
    if (base.form != Form::absolute) return std::nullopt;
    const bool driveRelative = path.size() >= 2 && isAsciiLetter(path[0]) && path[1] == ':';
    bool belowWorkingDirectory = true;
    if (driveRelative) {
      // Only the working directory's own drive has a current folder that this process knows;
      // on any other drive the path starts at its root.
      std::string drive = std::string(kExtendedLengthPrefix) + asciiUpperForPaths(path[0]) + ':';
      if (drive != base.root) {
        base.root = std::move(drive);
        belowWorkingDirectory = false;
      }
      rest = path.substr(2);
    } else {
      rest = path;
      // A rooted path ("\a") keeps only the working directory's volume.
      if (!rest.empty() && isWindowsSeparator(rest.front())) belowWorkingDirectory = false;
    }
    split.root = std::move(base.root);
    if (belowWorkingDirectory) appendPathLevels(base.rest, levels, PathRules::windows);
  }
  appendPathLevels(rest, levels, PathRules::windows);

  std::string out = std::move(split.root);
  if (levels.empty()) out += '\\';  // the volume's root folder, not the volume itself
  for (std::string_view level : levels) {
    out += '\\';
    out += level;
  }
  return out;
}

}  // namespace quillbox::platform
