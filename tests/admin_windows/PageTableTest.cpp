// The table of pages at the bounds (PageTable.h): the content check takes
// every page whole, and the page's own loader builds and lays it out
// without one complaint. The program's own tests open the costliest of them
// with the control channel measured
// (HostilePageContentTest.EveryPageOf...AtTheBoundsLeavesTheControlChannelFree).

#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/display.h>
#include <wx/menu.h>
#include <wx/mstream.h>
#include <wx/xml/xml.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

#include "DisplayHelpers.h"
#include "PageContent.h"
#include "PageLayout.h"
#include "PageResource.h"
#include "PageTable.h"
#include "PageWindow.h"
#include "ToolkitLog.h"

namespace {

// The content check's tables of style names are the loader's own.
TEST(PageLoaderNames, TheContentChecksNamesAreTheLoaders) {
    for (const std::string_view cls : admin::pageClasses()) {
        const std::vector<wxString> loader = admin::PageResource::loaderStyleNames(wxString(cls.data(), cls.size()));
        const std::vector<std::string_view>& ours = admin::pageStyleNames(cls);
        // Classes built by another class's handler read no style of their
        // own (a sizer's item, a book's page, a menu's item), and the sizers'
        // names are their items' flags.
        if (loader.empty() || cls.find("Sizer") != std::string_view::npos) continue;
        std::vector<wxString> mine;
        for (const std::string_view n : ours) mine.emplace_back(n.data(), n.size());
        std::vector<wxString> theirs = loader;
        std::sort(mine.begin(), mine.end());
        std::sort(theirs.begin(), theirs.end());
        EXPECT_EQ(mine, theirs) << cls;
    }
    std::vector<wxString> flags;
    for (const std::string_view n : admin::pageSizerFlagNames()) flags.emplace_back(n.data(), n.size());
    std::vector<wxString> theirs = admin::PageResource::loaderSizerFlagNames();
    std::sort(flags.begin(), flags.end());
    std::sort(theirs.begin(), theirs.end());
    EXPECT_EQ(flags, theirs);
}

// Every page of the table is taken whole by the content check, built and
// laid out by the page's loader as the client lays a page out, and shown,
// without one complaint of the loader or the toolkit; its menus too. How
// long it took to build and to show is printed. (The program's own test
// opens them with the control channel measured.) Each kind of page is a test
// of its own: they run side by side.
void buildEveryPageOf(pagetable::TablePage::Kind kind) {
    // Layouts at the bounds are far larger than the screen, where GTK says
    // of each window it lays out in less room than it takes that it does so
    // (a list book's list, static boxes squeezed by their sizer). Every
    // control of the page is given at least the room its own parts take
    // (admin::giveControlsTheirRoom), so no other page makes it complain.
    std::optional<display::ToleratedComplaints> larger;
    if (kind == pagetable::TablePage::Kind::Layout)
        larger.emplace(std::vector<std::string>{"gtk_box_gadget_distribute: assertion 'size >= 0' failed",
                                                "Negative content", "assertion 'height >= 0' failed",
                                                "attempt to allocate widget with width"});
    const pagetable::Table table;
    size_t pages = 0;
    for (const pagetable::TablePage& p :
         table.pages(pagetable::sampled(table, [&](const pagetable::TablePage& q) { return q.kind == kind; }))) {
        SCOPED_TRACE(p.name);
        ASSERT_FALSE(p.text.empty()) << "no such page is within the bounds";
        ASSERT_TRUE(table.within(p.text));
        auto document = std::make_unique<wxXmlDocument>();
        wxMemoryInputStream in(p.text.data(), p.text.size());
        ASSERT_TRUE(document->Load(in, "UTF-8"));
        const admin::PageContentReading content = admin::readPageContent(*document);
        EXPECT_EQ(content.refusal, "");
        EXPECT_EQ(content.leftOutCount, 0u) << (content.leftOut.empty() ? "" : content.leftOut.front());
        admin::PageResource resource;
        wxDialog dialog;
        bool built = false;
        const auto started = std::chrono::steady_clock::now();
        const std::string complaint = resource.buildQuietly([&] {
            built = resource.LoadDocument(document.release(), "table") &&
                    resource.LoadDialog(&dialog, nullptr, "mainDialog");
            if (!built) return;
            // As the client lays a page out.
            admin::giveControlsTheirRoom(dialog);
            dialog.Fit();
            // No larger than the screen, as the client opens a page.
            const wxRect area = wxDisplay(0u).GetClientArea();
            dialog.SetClientSize(std::min(dialog.GetClientSize().x, area.width),
                                 std::min(dialog.GetClientSize().y, area.height));
            dialog.Layout();
            admin::PageHoldings holdings;
            admin::cutLabelsPastTheirLines(dialog, holdings);
            if (resource.GetResourceNode("tableMenu")) delete resource.LoadMenu("tableMenu");
        });
        EXPECT_TRUE(built);
        EXPECT_EQ(complaint, "");
        ++pages;
        const auto builtAt = std::chrono::steady_clock::now();
        // What the window does to show it: the toolkit lays its texts out
        // anew as it gives each control its place, and draws them.
        if (built) {
            dialog.Show();
            display::settle();
            dialog.Hide();
        }
        std::printf("%-80s built and laid out in %5lld ms, shown in %5lld ms\n", p.name.c_str(),
                    static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(builtAt - started).count()),
                    static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - builtAt)
                            .count()));
    }
    EXPECT_GT(pages, 0u);
    std::printf("%zu pages at the bounds built\n", pages);
}

TEST(PageTableTest, EveryPageOfControlsAtTheBoundsIsBuiltWithoutAComplaint) {
    buildEveryPageOf(pagetable::TablePage::Kind::Controls);
}

TEST(PageTableTest, EveryPageOfLayoutAtTheBoundsIsBuiltWithoutAComplaint) {
    buildEveryPageOf(pagetable::TablePage::Kind::Layout);
}

TEST(PageTableTest, EveryPageOfTextsAtTheBoundsIsBuiltWithoutAComplaint) {
    buildEveryPageOf(pagetable::TablePage::Kind::Texts);
}

TEST(PageTableTest, EveryPageOfTextsHandedByItsScriptIsBuiltWithoutAComplaint) {
    buildEveryPageOf(pagetable::TablePage::Kind::Handed);
}

// The page's loader asks before each object whether the build may go on,
// and once told to stop builds nothing more, asking no more: what a page
// costs to build is looked at between its objects.
TEST(PageResourceTest, TheBuildStopsBetweenObjectsWhenToldTo) {
    const pagetable::Table table;
    std::string buttons;
    for (int i = 0; i < 10; ++i)
        buttons += pagetable::Table::item("<object class=\"wxButton\" name=\"b" + std::to_string(i) +
                                          "\"><label>x</label></object>");
    const std::string text = table.page(buttons);
    const auto build = [&](admin::PageResource& resource, wxDialog& dialog, std::function<std::string()> stop) {
        auto document = std::make_unique<wxXmlDocument>();
        wxMemoryInputStream in(text.data(), text.size());
        EXPECT_TRUE(document->Load(in, "UTF-8"));
        return resource.buildQuietly(
            [&] {
                resource.LoadDocument(document.release(), "stopped");
                resource.LoadDialog(&dialog, nullptr, "mainDialog");
            },
            std::move(stop));
    };
    admin::PageResource stopped;
    wxDialog cut;
    int asked = 0;
    build(stopped, cut, [&] { return ++asked == 12 ? std::string("time is up") : std::string(); });
    EXPECT_EQ(stopped.stopped(), "time is up");
    EXPECT_EQ(asked, 12) << "asked no more once stopped";
    EXPECT_GT(cut.GetChildren().size(), 0u);
    EXPECT_LT(cut.GetChildren().size(), 10u);
    for (wxWindow* child : cut.GetChildren()) EXPECT_TRUE(child->GetName().StartsWith("b")) << child->GetName();

    admin::PageResource whole;
    wxDialog all;
    asked = 0;
    EXPECT_EQ(build(whole, all, [&] { return ++asked, std::string(); }), "");
    EXPECT_EQ(whole.stopped(), "");
    EXPECT_EQ(all.GetChildren().size(), 10u);
    EXPECT_GT(asked, 20) << "a dialog, its sizer and ten items with their buttons";
}

}  // namespace
