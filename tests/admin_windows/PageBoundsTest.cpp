// A page's bounds in the client's window: what the loader reads is the page
// once translated and patched, and that text is held to the bounds again.

#include <wx/xrc/xmlres.h>

#include "PageFixture.h"
#include "PageShape.h"
#include "ScriptOutcome.h"

namespace {

using namespace pagetest;

class PageBoundsTest : public PageTest {};

// A page within every bound as the server sent it, whose script the fixed
// patches lengthen beyond the page's size, is refused for what the loader
// would have read.
TEST_F(PageBoundsTest, PageIsCheckedAgainOnceTranslatedAndPatched) {
    openPageWindow();
    testbus::LogCapture log;
    // Each patched line grows by 21 bytes.
    const size_t lines = 200;
    const std::string script = repeated("freeSpace *= 1024;\n", lines);
    const size_t size = 2u << 20;
    // The rest of the page's size in comments, each cheap for the XML reader.
    std::string fill;
    const size_t room = size - pageText(script).size() - 10;
    while (fill.size() < room) {
        const size_t take = std::min<size_t>(16 << 10, room - fill.size());
        fill += "<!--" + std::string(take - 7, 'x') + "-->";
    }
    const std::string page = pageText(script, fill);
    ASSERT_LE(page.size(), size);
    ASSERT_GT(page.size() + lines * 21, size);
    ASSERT_EQ(admin::pageRefusal(page), "") << "within the bounds as it comes";

    answers.add(password(kPassword));
    whilePageOpen([](ServerAdminController&) {});  // a page let through is closed at once
    runPage(sealPage(page, kPassword));
    EXPECT_FALSE(pageRan());
    EXPECT_TRUE(log.contains("The administration page of Simulated Server was refused: it is " +
                             std::to_string(page.size() + lines * 21) +
                             " bytes, more than the 2097152 bytes a page may have once translated and patched"))
        << page.size();
    ASSERT_EQ(messageBoxes().size(), 1u);
    EXPECT_EQ(messageBoxes()[0].message, wxString::Format(translate("ADMIN_PAGE_REFUSED"), "Simulated Server"));
    EXPECT_TRUE(memoryFileGone());
    EXPECT_EQ(wxXmlResource::Get()->GetResourceNode("mainDialog"), nullptr);
}

}  // namespace
