/*
 * Checks how the launcher loads, scales and draws its pictures, including the avatar. The fixture
 * turns bytes in memory into an embedded file set for LoadArt, so missing and broken pictures can
 * be tried without touching the program's own. Drawing tests paint through RenderPixmap and read
 * single pixels back, or compare whole images. Avatar tests work on real files in the temporary
 * folder, and failures are expected to show as null images or a false result.
 */
#include "launcher/qt/art.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <QtCore/QBuffer>
#include <QtGui/QPainter>

#include "launcher/qt/qt_fixture.h"
#include "resources/embedded_fs.h"

namespace {

using namespace Orvane::Launcher;

class ArtTest : public LauncherTest::QtTest {
protected:
    // An embedded file set with `files` (path, bytes) in it.
    Resources::EmbeddedFilesystem
    Files(const std::vector<std::pair<std::string, std::string>>& files) {
        // The file set holds pointers to the bytes and to `index`, not copies, so the result is
        // valid only while the fixture lives.
        for (const auto& [path, bytes] : files) {
            stored.push_back(bytes);
            const auto* begin = reinterpret_cast<const std::uint8_t*>(stored.back().data());
            index[path] = root.AddFile(path, begin, begin + stored.back().size());
        }
        return Resources::EmbeddedFilesystem{&index};
    }

    // Encodes the image in memory, which gives LoadArt real picture bytes without a file on disk.
    static std::string Png(const QImage& image, const char* format = "PNG") {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, format);
        return bytes.toStdString();
    }

    static QImage Solid(int width, int height, QColor colour) {
        QImage image(width, height, QImage::Format_ARGB32);
        image.fill(colour);
        return image;
    }

    Resources::Folder root;
    Resources::PathIndex index;
    // A list, because adding to it never moves the strings already stored. In a vector, growth
    // could move them and leave earlier files pointing at freed bytes.
    std::list<std::string> stored;
};

TEST_F(ArtTest, ImagePartRoundsSourceAndTarget) {
    struct Case {
        QRectF target, source;
        double ratio;
        QRect want_source;
        QSize want_pixels;
    };
    const Case cases[] = {
        // x 10.5 goes to 11, the width to 100.2 - 0.25.
        {{0, 0, 50, 25}, {10.5, 0, 100.2, 50}, 2, {11, 0, 100, 50}, {100, 50}},
        {{0, 0, 0.2, 0.2}, {0, 0, 10, 10}, 1, {0, 0, 10, 10}, {1, 1}},
        {{0, 0, 788, 443}, {0.25, 2.5, 10, 10}, 2, {0, 3, 10, 10}, {1576, 886}},
        {{0, 0, 12.5, 0.5}, {-0.5, 0, 4, 4}, 1, {-1, 0, 4, 4}, {13, 1}},
    };
    // Source positions round halves away from zero: 10.5 becomes 11, 2.5 becomes 3 and -0.5
    // becomes -1. Target sizes are multiplied by the ratio first, so 788 × 443 at 2 gives 1576 ×
    // 886, and a target of 0.2 still gets one pixel.
    for (const Case& c : cases) {
        const ImagePart part = PlanImagePart(c.target, c.source, c.ratio);
        EXPECT_EQ(part.source, c.want_source) << c.source.x();
        EXPECT_EQ(part.pixels, c.want_pixels) << c.target.width();
    }
}

TEST_F(ArtTest, DrawnPartLandsUnscaledOnTheDevice) {
    QImage source(200, 100, QImage::Format_ARGB32_Premultiplied);
    source.fill(Qt::red);
    // The right half green: the copy of (100, 0, 100, 100) is all green.
    for (int y = 0; y < 100; ++y) {
        for (int x = 100; x < 200; ++x) {
            source.setPixelColor(x, y, Qt::green);
        }
    }
    const QPixmap drawn = RenderPixmap(
        50, 25,
        [&](QPainter& painter) {
            DrawImagePart(painter, source, QRectF(0, 0, 50, 25), QRectF(100, 0, 100, 100));
        },
        2);
    EXPECT_EQ(drawn.size(), QSize(100, 50));
    EXPECT_EQ(drawn.devicePixelRatio(), 2);
    const QImage pixels = drawn.toImage();
    // The left edge is the telling one: if scaling read beyond the part, the red next to it would
    // tint this pixel.
    EXPECT_EQ(pixels.pixelColor(0, 0), QColor(Qt::green));
    EXPECT_EQ(pixels.pixelColor(99, 49), QColor(Qt::green));
    // A null image draws nothing: the black stays.
    const QImage untouched =
        RenderPixmap(
            4, 4, [](QPainter& p) { DrawImagePart(p, QImage{}, QRectF(0, 0, 4, 4), {}); }, 1)
            .toImage();
    EXPECT_EQ(untouched.pixelColor(2, 2), QColor(Qt::black));
}

// Every pixel as a smooth scale of a copy of the part gives, for a part well inside the image,
// one at its corner, and one reaching past its edge (the outside transparent black).
TEST_F(ArtTest, DrawnPartIsTheScaledCopyOfThePart) {
    QImage source(61, 37, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < source.height(); ++y) {
        for (int x = 0; x < source.width(); ++x) {
            source.setPixelColor(x, y, QColor((x * 37 + y * 11) % 256, (x * 5 + y * 29) % 256,
                                              (x * y) % 256, 255));
        }
    }
    // The third part ends at (70, 40) in an image of 61 × 37, so its right and lower edges lie
    // outside.
    const QRectF parts[] = {{7, 3, 41, 29}, {0, 0, 61, 37}, {40, 20, 30, 20}};
    for (const QRectF& part : parts) {
        const QRectF target(0, 0, 23, 17);
        const QImage drawn = RenderPixmap(
                                 23, 17,
                                 [&](QPainter& painter) {
                                     DrawImagePart(painter, source, target, part);
                                 },
                                 2)
                                 .toImage();
        // The expected picture takes its rounding from the same plan as the drawing, so this test
        // checks only the copying and scaling. The rounding has its own test above.
        const ImagePart plan = PlanImagePart(target, part, 2);
        const QImage scaled = source.copy(plan.source)
                                  .scaled(plan.pixels, Qt::IgnoreAspectRatio,
                                          Qt::SmoothTransformation);
        const QImage want = RenderPixmap(
                                23, 17,
                                [&](QPainter& painter) {
                                    painter.drawImage(target, scaled, QRectF(scaled.rect()));
                                },
                                2)
                                .toImage();
        EXPECT_EQ(drawn, want) << part.x() << "," << part.y();
    }
}

TEST_F(ArtTest, RenderPixmapRoundsHalvesAwayFromZero) {
    const QPixmap pixmap = RenderPixmap(
        5, 3, [](QPainter&) {}, 1.5);
    // The height decides the rule: rounding halves to even would also turn 7.5 into 8, but 4.5
    // into 4.
    EXPECT_EQ(pixmap.size(), QSize(8, 5)); // 7.5 and 4.5
    EXPECT_EQ(pixmap.toImage().pixelColor(0, 0), QColor(Qt::black));
}

TEST_F(ArtTest, MissingArtIsNullSilentlyAndSizesReadOne) {
    Art art;
    LoadArt(art, Files({}));
    EXPECT_TRUE(art.splash.isNull());
    EXPECT_TRUE(art.logo.isNull());
    EXPECT_TRUE(ArtIcon(art).isNull());
    // Sizes of 1 instead of 0 keep a division by them harmless when the art is missing.
    EXPECT_EQ(SplashWidth(art), 1.0f);
    EXPECT_EQ(SplashHeight(art), 1.0f);
    EXPECT_EQ(LogoAspect(art), 1.0f);
    const QImage drawn = RenderPixmap(
                             8, 8,
                             [&](QPainter& p) {
                                 DrawSplash(art, p, QRectF(0, 0, 8, 8), QRectF(0, 0, 1, 1));
                                 DrawLogo(art, p, QRectF(0, 0, 8, 8));
                             },
                             1)
                             .toImage();
    EXPECT_EQ(drawn.pixelColor(4, 4), QColor(Qt::black));
    EXPECT_EQ(LoggedCount("cannot decode"), 0u);
}

TEST_F(ArtTest, UndecodablePictureLogsOneErrorLineAndIsNull) {
    Art art;
    // The broken splash must not stop the logo and the icon from loading.
    LoadArt(art, Files({{SplashPath, "not a picture at all"},
                        {LogoPath, Png(Solid(60, 20, Qt::blue))},
                        {IconPath, Png(Solid(16, 16, Qt::white))}}));
    EXPECT_TRUE(art.splash.isNull());
    ASSERT_FALSE(art.logo.isNull());
    EXPECT_EQ(art.logo.format(), QImage::Format_ARGB32_Premultiplied);
    // 60 / 20, width over height.
    EXPECT_FLOAT_EQ(LogoAspect(art), 3.0f);
    EXPECT_FALSE(ArtIcon(art).isNull());
    EXPECT_EQ(LoggedCount("Orvane: the launcher cannot decode src/resources/launcher/splash.jpg"),
              1u);
    EXPECT_NE(LoggedLine("cannot decode").find("Error"), std::string::npos);
    // Counts the shorter text as well, which shows that the two good pictures logged no such
    // error.
    EXPECT_EQ(LoggedCount("cannot decode"), 1u);
}

TEST_F(ArtTest, TheProgramsOwnArtDecodes) {
    Art art;
    LoadArt(art);
    // A null image has an invalid format, so this also proves that the splash was decoded.
    EXPECT_EQ(art.splash.format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_FALSE(art.logo.isNull());
    EXPECT_FALSE(ArtIcon(art).isNull());
    EXPECT_EQ(LoggedCount("cannot decode"), 0u);
}

TEST_F(ArtTest, AvatarIsTheCentreSquareAt128) {
    // 300 x 200: red left and right of the centre square (50, 0, 200, 200), which is blue.
    QImage picture = Solid(300, 200, Qt::red);
    // The square is as wide as the picture is high, 200, and starts at (300 - 200) / 2 = 50, so
    // columns 50 to 249 are blue.
    for (int y = 0; y < 200; ++y) {
        for (int x = 50; x < 250; ++x) {
            picture.setPixelColor(x, y, Qt::blue);
        }
    }
    const auto path = tmp / "avatar.png";
    ASSERT_TRUE(picture.save(QString::fromStdString(path.string())));
    const QImage avatar = LoadAvatar(path);
    ASSERT_EQ(avatar.size(), QSize(128, 128));
    EXPECT_EQ(avatar.format(), QImage::Format_ARGB32);
    // An edge pixel of pure blue shows that the crop comes before the scaling. Otherwise red from
    // beside the square would show or blend in.
    EXPECT_EQ(avatar.pixelColor(0, 0), QColor(Qt::blue));
    EXPECT_EQ(avatar.pixelColor(127, 64), QColor(Qt::blue));
}

TEST_F(ArtTest, BadAvatarFilesAreNull) {
    ::Test::WriteFile(tmp / "text.png", "no picture here");
    ::Test::WriteFile(tmp / "empty.png", "");
    std::filesystem::create_directories(tmp / "folder.png");
    // Too large to be a photo: never read.
    {
        std::ofstream big(tmp / "big.png", std::ios::binary);
        // Seeking to the last byte and writing only that one gives a file of 33 MiB without
        // writing 33 MiB of data.
        big.seekp((33ll << 20) - 1);
        big.put('\0');
    }
    for (const char* name : {"missing.png", "text.png", "empty.png", "folder.png", "big.png"}) {
        EXPECT_TRUE(LoadAvatar(tmp / name).isNull()) << name;
    }
}

TEST_F(ArtTest, SaveAvatarIsAllOrNothing) {
    const QImage avatar = Solid(128, 128, Qt::green);
    const auto path = tmp / "a" / "b" / "qln_avatar.png";
    // Neither `a` nor `b` exists yet, so saving has to create the folders too.
    ASSERT_TRUE(SaveAvatar(avatar, path));
    EXPECT_EQ(LoadAvatar(path).pixelColor(5, 5), QColor(Qt::green));
    // A null image cannot be written: the old file stays as it was.
    const std::string before = ::Test::ReadFile(path);
    EXPECT_FALSE(SaveAvatar(QImage{}, path));
    EXPECT_EQ(::Test::ReadFile(path), before);
    // A folder that cannot take the file.
    ::Test::WriteFile(tmp / "file", "x");
    // `file` is a regular file, so no folder of that name can be made and the save has to report
    // failure.
    EXPECT_FALSE(SaveAvatar(avatar, tmp / "file" / "qln_avatar.png"));
}

TEST_F(ArtTest, CircleAvatarAndGreyDisc) {
    // Without a picture a grey disc is drawn. A size of 40 at ratio 2 gives 80 × 80 pixels, with
    // the centre at (40, 40).
    const QImage disc = CircleAvatar(QImage{}, 40, 2).toImage();
    ASSERT_EQ(disc.size(), QSize(80, 80));
    EXPECT_EQ(disc.pixelColor(40, 40), QColor(217, 217, 217));
    // Pixel (1, 1) lies about 54 pixels from the centre, outside the radius of 40. The corners are
    // filled with white, not left transparent.
    EXPECT_EQ(disc.pixelColor(1, 1), QColor(Qt::white));
    const QImage round = CircleAvatar(Solid(128, 128, Qt::blue), 40, 1).toImage();
    ASSERT_EQ(round.size(), QSize(40, 40));
    EXPECT_EQ(round.pixelColor(20, 20), QColor(Qt::blue));
    EXPECT_EQ(round.pixelColor(0, 0), QColor(Qt::white));
    EXPECT_EQ(round.pixelColor(39, 39), QColor(Qt::white));
}

} // namespace
