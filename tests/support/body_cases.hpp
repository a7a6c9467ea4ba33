#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "attachments/request_records.hpp"

namespace quillbox::attachments {

void PrintTo(const AttachmentRef& r, std::ostream* os);

}  // namespace quillbox::attachments

namespace quillbox::testing {

// One row of a body decoder's table: a body and the members it must fill.
struct BodyCase {
  std::string name;
  std::string body;
  attachments::AttachmentRef expected;
};

void PrintTo(const BodyCase& c, std::ostream* os);

// The row's name as a test name: every byte other than a letter or digit becomes '_'.
std::string bodyCaseName(const ::testing::TestParamInfo<BodyCase>& info);

attachments::AttachmentRef fields(std::string id = "", std::string session = "",
                                  std::string prop = "", std::string filename = "");

// Where the platform has no property level, "prop" is never read.
attachments::AttachmentRef onThisPlatform(attachments::AttachmentRef r);

}  // namespace quillbox::testing
