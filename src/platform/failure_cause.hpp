#pragma once

namespace quillbox::platform {

// Why the calling thread's last failed file operation failed, in the terms an operator acts on.
enum class FailureCause { diskFull, permission, other };

// Reads the thread's last system error (errno, GetLastError): call right after the failure is
// reported, before any other call that could fail.
FailureCause lastFailureCause();

}  // namespace quillbox::platform
