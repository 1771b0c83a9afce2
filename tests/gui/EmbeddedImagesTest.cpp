/*
 * Checks that the images built into the client decode by name: PNG files into a wxImage or a
 * wxIcon, and SVG files into a bitmap bundle that is then rasterised. A name that is unknown or of
 * the wrong format must give an object whose IsOk() is false.
 */
#include <gtest/gtest.h>

#include "EmbeddedFiles.h"
#include "EmbeddedImages.h"

namespace {

TEST(EmbeddedImagesTest, PngFilesDecodeAt128Pixels) {
    for (const char* name : {"usb.png", "usb_vert1.png", "usb_vert2.png", "usb_vert3.png"}) {
        const wxImage image = getEmbeddedImage(name);
        ASSERT_TRUE(image.IsOk()) << name;
        EXPECT_EQ(image.GetWidth(), 128) << name;
        EXPECT_EQ(image.GetHeight(), 128) << name;
    }
    EXPECT_FALSE(getEmbeddedImage("no-such.png").IsOk());
    EXPECT_FALSE(getEmbeddedImage("star.svg").IsOk()) << "an SVG is no PNG";
}

TEST(EmbeddedImagesTest, WindowIconComesFromThePng) {
    const wxIcon icon = getEmbeddedIcon("usb.png");
    ASSERT_TRUE(icon.IsOk());
    EXPECT_EQ(icon.GetWidth(), 128);
    EXPECT_FALSE(getEmbeddedIcon("missing.png").IsOk());
}

TEST(EmbeddedImagesTest, EverySvgIconRendersSomething) {
    int rendered = 0;
    for (const wxString& name : servedEmbeddedFileNames()) {
        if (!name.EndsWith(".svg")) continue;
        SCOPED_TRACE(name.ToStdString());
        const wxBitmapBundle bundle = getEmbeddedBitmapBundle(name, wxSize(14, 14));
        ASSERT_TRUE(bundle.IsOk());
        // Drawn at 32 pixels although the bundle's default size is 14, so the icon has to scale.
        const wxImage image = bundle.GetBitmap(wxSize(32, 32)).ConvertToImage();
        ASSERT_TRUE(image.IsOk());
        ASSERT_EQ(image.GetWidth(), 32);
        // Something is drawn: some pixels are opaque and some are not white.
        int opaque = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                if ((!image.HasAlpha() || image.GetAlpha(x, y) > 128) &&
                    image.GetRed(x, y) + image.GetGreen(x, y) + image.GetBlue(x, y) < 600)
                    ++opaque;
        // Integer division makes the bound 102, so at least 103 of the 1024 pixels must be solid
        // and darker than a channel sum of 600.
        EXPECT_GT(opaque, 32 * 32 / 10);
        ++rendered;
    }
    // The exact count keeps the loop from passing on an empty list; it changes with the set of SVG
    // files.
    EXPECT_EQ(rendered, 28);
    EXPECT_FALSE(getEmbeddedBitmapBundle("missing.svg", wxSize(14, 14)).IsOk());
}

}  // namespace
