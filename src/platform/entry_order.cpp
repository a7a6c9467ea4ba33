#include "platform/entry_order.hpp"

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <utility>

namespace quillbox::platform {

void sortByName(std::vector<FolderEntry>& entries) {
  struct View {
    std::string_view name;
    std::size_t index;
  };
  std::vector<View> views;
  views.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i)
    views.push_back(View{entries[i].name, i});
  // string_view compares like memcmp: plain unsigned byte order.
  std::sort(views.begin(), views.end(),
            [](const View& a, const View& b) { return a.name < b.name; });
  std::vector<FolderEntry> sorted;
  sorted.reserve(entries.size());
  for (const View& view : views)
    sorted.push_back(std::move(entries[view.index]));
  entries = std::move(sorted);
}

}  // namespace quillbox::platform
