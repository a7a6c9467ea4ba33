#include "support/body_cases.hpp"

#include <cctype>
#include <utility>

#include "platform/paths.hpp"

namespace quillbox::attachments {

void PrintTo(const AttachmentRef& r, std::ostream* os) {
  *os << "{ID=\"" << r.ID << "\" Session=\"" << r.Session << "\" Prop=\"" << r.Prop
      << "\" Filename=\"" << r.Filename << "\"}";
}

}  // namespace quillbox::attachments

namespace quillbox::testing {

void PrintTo(const BodyCase& c, std::ostream* os) {
  *os << c.name;
}

std::string bodyCaseName(const ::testing::TestParamInfo<BodyCase>& info) {
  std::string id;
  for (char c : info.param.name)
    id += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return id;
}

attachments::AttachmentRef fields(std::string id, std::string session, std::string prop,
                                  std::string filename) {
  return {std::move(id), std::move(session), std::move(prop), std::move(filename)};
}

attachments::AttachmentRef onThisPlatform(attachments::AttachmentRef r) {
  if (!platform::kHasPropLevel) r.Prop.clear();
  return r;
}

}  // namespace quillbox::testing
