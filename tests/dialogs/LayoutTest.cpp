// The dialogs' layouts in the compiled-in layout file: every text key they
// show has a text, and they are shown in the user's language.

#include <tinyxml2.h>
#include <wx/stattext.h>

#include <functional>
#include <regex>

#include "DialogFixture.h"
#include "EmbeddedFiles.h"
#include "Translation.h"

namespace {

// Every "label" and "title" of the layout file that is a text key.
std::vector<std::string> layoutKeys() {
    const std::string text(getEmbeddedBytes("UserInterface.xrc"));
    tinyxml2::XMLDocument document;
    EXPECT_EQ(document.Parse(text.data(), text.size()), tinyxml2::XML_SUCCESS);
    std::vector<std::string> keys;
    // The pattern has to match the whole text and needs at least one underscore.
    // CLOSE_BUTTON_LABEL counts as a key, while a literal such as "OK" or "Close" is passed over
    // and never looked up.
    const std::regex key("[A-Z][A-Z0-9]*(_[A-Z0-9]+)+");
    std::function<void(const tinyxml2::XMLElement*)> walk = [&](const tinyxml2::XMLElement* e) {
        for (; e; e = e->NextSiblingElement()) {
            const std::string name = e->Name();
            // GetText() gives null for an element without leading text, so it is tested before the
            // regex reads it as a C string.
            if ((name == "label" || name == "title") && e->GetText() && std::regex_match(e->GetText(), key))
                keys.emplace_back(e->GetText());
            walk(e->FirstChildElement());
        }
    };
    walk(document.RootElement());
    return keys;
}

TEST(LayoutTest, EveryKeyOfTheLayoutHasAnEnglishText) {
    const std::vector<std::string> keys = layoutKeys();
    // A layout that failed to parse, or a pattern that matched nothing, would leave the loop below
    // with nothing to check and the test would pass.
    EXPECT_GT(keys.size(), 40u);
    for (const std::string& key : keys) EXPECT_FALSE(lookupTranslation(key, "EN-US").empty()) << key;
}

class TranslatedLayoutTest : public DialogTest {
protected:
    void TearDown() override {
        DialogTest::TearDown();
        setCurrentLanguage(saved);
    }
    // Read while the fixture is constructed, before the test body switches the language, so
    // TearDown can put back what was there for the tests that follow.
    wxString saved = currentLanguage();
};

TEST_F(TranslatedLayoutTest, DialogsAreShownInTheUsersLanguage) {
    setCurrentLanguage("DE-DE");
    openWindow();
    post(server(1, "Lab"));
    wxString title, close;
    // Set up before the menu choice, because the callback runs while the dialog is open. Title and
    // label are copied out for the comparisons after it has closed.
    display::ModalDriver driver(display::ModalDriver::named("serverPropertiesDialog"), [&](wxDialog& d) {
        title = d.GetTitle();
        close = in<wxWindow>(d, "closeButton").GetLabel();
        std::printf("server properties in German: %s\n", display::saveScreenshot(&d, "server-properties-de").c_str());
    });
    chooseFor(gui->findConnectionItem(1), "serverPropertiesMenuItem");
    ASSERT_TRUE(driver.ran());
    EXPECT_EQ(title, lookupTranslation("SERVER_PROPERTIES_DIALOG_TITLE", "DE-DE"));
    EXPECT_EQ(close, lookupTranslation("CLOSE_BUTTON_LABEL", "DE-DE"));
    // Were the German lookup to give the English text, the title could still equal it above. This
    // check tells the two apart.
    EXPECT_NE(title, "Server Properties");
}

}  // namespace
