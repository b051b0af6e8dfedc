// The Windows build's lead bytes come from the system (IsDBCSLeadByteEx);
// the Linux build takes them as Windows defines them. They must be the
// same, or the two builds would end a header's name at different bytes.
#include <gtest/gtest.h>

#include "platform/system.h"

namespace vantorel {
namespace {

TEST(CodePagesOnWindows, TheSystemsLeadBytesAreTheOnesLinuxUses) {
    for (unsigned number : {874u, 932u, 936u, 949u, 950u, 1250u, 1251u, 1252u, 1256u, 1258u}) {
        SCOPED_TRACE(number);
        const std::unique_ptr<ini::CodePage> code_page = sys::NewCodePage(number);
        ASSERT_NE(code_page, nullptr);
        EXPECT_EQ(code_page->Leads(), ini::KnownLeadBytes(number));
    }
}

}  // namespace
}  // namespace vantorel
