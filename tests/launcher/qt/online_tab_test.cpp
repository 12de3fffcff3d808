/*
 * Checks which user the online page edits, which picture it shows, and how a chosen image file
 * becomes the 128 pixel avatar. The tests set the users and any stored picture before Build, since
 * the page takes them up there. Pictures are chosen through the page's own button, with the
 * answers for the chooser and message boxes queued in ModalSteps before the click.
 * `dialog->avatar` holds a newly chosen picture and stays null for a stored one, so what is on
 * screen is read from the label through Shown.
 */
#include "launcher/qt/online_tab.h"

#include <QtGui/QPainter>
#include <QtTest/QTest>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include "launcher/qt/setup_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace Orvane::Launcher;

class OnlineTabTest : public LauncherTest::SetupTest {
protected:
    // The picture label's pixel at (x, y) of its 128 logical pixels.
    QColor Shown(int x, int y) const {
        const QPixmap pixmap = dialog->picture->pixmap();
        // On a scaled screen the pixmap has more pixels than the label's logical size: at a ratio
        // of 2, (64, 64) is read from (128, 128).
        const double ratio = pixmap.devicePixelRatio();
        return pixmap.toImage().pixelColor(static_cast<int>(x * ratio),
                                           static_cast<int>(y * ratio));
    }
    // The button is found by its English label, and on this page alone; null if no button there
    // carries it.
    QPushButton* ChooseButton() const {
        for (QPushButton* button : dialog->pages[5]->findChildren<QPushButton*>()) {
            if (button->text() == QStringLiteral("Choose Picture...")) {
                return button;
            }
        }
        return nullptr;
    }
    // Runs the picture chooser through the button with `steps` answering.
    void Choose(LauncherTest::ModalSteps& steps) {
        // The answers must be queued before this click. Done then tells whether all of them were
        // used, so a dialog that never opened fails the test.
        ChooseButton()->click();
        EXPECT_TRUE(steps.Done());
    }
};

// Allows each channel to be off by less than 40, for JPEG loss and the blending of a scaled
// picture. The pure red, green and blue used here differ by 255 in two channels, so they cannot be
// mixed up.
bool Near(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 &&
           std::abs(a.blue() - b.blue()) < 40;
}

TEST_F(OnlineTabTest, EditsPlayerOneElseTheFirstUserElseNobody) {
    struct Case {
        const char* name;
        ::Users users;
        const char* npid; // null: no user
    };
    // Each pair is a user's id and player number. {1, 2}, {2, 1} makes user 2 player one, hence
    // npid2; in {5, 2}, {6, 3} nobody is player one, so the first in the list is taken, npid5.
    const Case cases[] = {
        {"player 1 second in the list", UsersOf({{1, 2}, {2, 1}}), "npid2"},
        {"players 2 and 3 only", UsersOf({{5, 2}, {6, 3}}), "npid5"},
        {"no users", UsersOf({}), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Users().SetUsers(c.users);
        Build();
        // The size is asserted first because the loop below would pass on an empty list without
        // checking anything.
        ASSERT_EQ(dialog->onlineWidgets.size(), 8u);
        for (QWidget* widget : dialog->onlineWidgets) {
            EXPECT_EQ(widget->isEnabled(), c.npid != nullptr);
            EXPECT_EQ(widget->parentWidget(), dialog->pages[5]);
        }
        EXPECT_EQ(dialog->password->echoMode(), QLineEdit::Password);
        if (c.npid != nullptr) {
            ASSERT_NE(dialog->user, nullptr);
            EXPECT_EQ(dialog->user->vosnet_npid, c.npid);
            EXPECT_EQ(dialog->onlineId->text().toStdString(), c.npid);
            EXPECT_EQ(dialog->password->text().toStdString(), dialog->user->vosnet_password);
            // The password is masked on screen.
            EXPECT_NE(dialog->password->displayText(), dialog->password->text());
        } else {
            EXPECT_EQ(dialog->user, nullptr);
            EXPECT_TRUE(dialog->onlineId->text().isEmpty());
            // The grey disc.
            EXPECT_TRUE(Near(Shown(64, 64), QColor(217, 217, 217)));
        }
        // The sign-up line stays usable.
        QLabel* link = nullptr;
        // The link is found by its anchor markup. It cannot be one of `onlineWidgets`, as those
        // are all disabled without a user while the link must stay enabled.
        for (QLabel* label : dialog->pages[5]->findChildren<QLabel*>()) {
            if (label->text().contains(QStringLiteral("<a href="))) {
                link = label;
            }
        }
        ASSERT_NE(link, nullptr);
        EXPECT_TRUE(link->isEnabled());
        EXPECT_TRUE(link->openExternalLinks());
        EXPECT_TRUE(link->text().contains(QString::fromUtf8(SignUpAddress)));
        EXPECT_TRUE(link->focusPolicy() & Qt::TabFocus);
    }
}

TEST_F(OnlineTabTest, TheStoredPictureOrTheGreyDisc) {
    Users().SetUsers(UsersOf({{1, 1}}));
    QImage green(64, 64, QImage::Format_ARGB32);
    green.fill(Qt::green);
    // Saved before Build, which loads the stored picture into the label.
    ASSERT_TRUE(green.save(QString::fromStdString(AvatarPath().string()), "PNG"));
    Build();
    EXPECT_TRUE(Near(Shown(64, 64), Qt::green));
    // A stored picture is shown without becoming a pending choice.
    EXPECT_TRUE(dialog->avatar.isNull());
    // With the file gone a new Build must fall back to the disc, not show a picture kept from the
    // last one.
    fs::remove(AvatarPath());
    Build();
    EXPECT_TRUE(Near(Shown(64, 64), QColor(217, 217, 217)));
}

TEST_F(OnlineTabTest, APictureIsCroppedToItsMiddleSquare) {
    Users().SetUsers(UsersOf({{1, 1}}));
    Build();
    // 50 red columns, 200 green, 50 blue.
    QImage wide(300, 200, QImage::Format_ARGB32);
    wide.fill(Qt::green);
    QPainter painter(&wide);
    painter.fillRect(0, 0, 50, 200, Qt::red);
    painter.fillRect(250, 0, 50, 200, Qt::blue);
    painter.end();
    const fs::path file = tmp / "wide.png";
    ASSERT_TRUE(wide.save(QString::fromStdString(file.string()), "PNG"));
    LauncherTest::ModalSteps steps;
    steps.Choose(file);
    Choose(steps);
    ASSERT_FALSE(dialog->avatar.isNull());
    EXPECT_EQ(dialog->avatar.size(), QSize(128, 128));
    // The middle 200 of 300 columns are 50 to 249, exactly the green ones. A crop shifted sideways
    // would bring red into the left corners or blue into the right ones, and squeezing the whole
    // picture in would bring both.
    for (const QPoint at : {QPoint(0, 0), QPoint(127, 0), QPoint(0, 127), QPoint(127, 127)}) {
        EXPECT_TRUE(Near(dialog->avatar.pixelColor(at), Qt::green)) << at.x() << "," << at.y();
    }
    EXPECT_TRUE(Near(Shown(64, 64), Qt::green));
    // Nothing is written before Ok.
    EXPECT_FALSE(fs::exists(AvatarPath()));
}

TEST_F(OnlineTabTest, ARotatedPhotoIsShownUpright) {
    Users().SetUsers(UsersOf({{1, 1}}));
    Build();
    // Stored 80 wide and 40 high, red on the left; the tag turns it a quarter clockwise, so
    // upright it is 40 wide and 80 high, red on top.
    QImage stored(80, 40, QImage::Format_RGB32);
    stored.fill(Qt::blue);
    QPainter painter(&stored);
    painter.fillRect(0, 0, 40, 40, Qt::red);
    painter.end();
    const fs::path file = tmp / "photo.jpg";
    ASSERT_TRUE(stored.save(QString::fromStdString(file.string()), "JPEG", 95));
    // An EXIF block right after the start marker whose one entry, Orientation, is 6.
    const char exif[] = "\xff\xe1\x00\x22"
                        "Exif\0\0"
                        "II*\0\x08\0\0\0"
                        "\x01\0"
                        "\x12\x01\x03\0\x01\0\0\0\x06\0\0\0"
                        "\0\0\0\0";
    std::string bytes = ::Test::ReadFile(file);
    // The insertion at offset 2 is right only if the file opens with the two byte start marker, so
    // that is checked first.
    ASSERT_EQ(bytes.substr(0, 2), "\xff\xd8");
    // The length is passed explicitly because the block has zero bytes inside, at which a plain C
    // string would end; the 1 taken off is the literal's own closing zero.
    bytes.insert(2, exif, sizeof(exif) - 1);
    ASSERT_TRUE(::Test::WriteFile(file, bytes));
    LauncherTest::ModalSteps steps;
    steps.Choose(file);
    Choose(steps);
    ASSERT_FALSE(dialog->avatar.isNull());
    // The middle square of the upright picture (its rows 20 to 60): red above, blue below.
    for (const int x : {10, 64, 118}) {
        // Red meets blue at upright row 40, which is avatar row (40 - 20) * 128 / 40 = 64, so rows
        // 10 and 118 are well clear of the blend. Three columns are tried because an unturned
        // picture would be red on the left and blue on the right in both rows.
        EXPECT_TRUE(Near(dialog->avatar.pixelColor(x, 10), Qt::red)) << x;
        EXPECT_TRUE(Near(dialog->avatar.pixelColor(x, 118), Qt::blue)) << x;
    }
}

TEST_F(OnlineTabTest, AnUnreadablePictureWarnsAndKeepsTheEarlierOne) {
    Users().SetUsers(UsersOf({{1, 1}}));
    Build();
    QImage green(50, 50, QImage::Format_ARGB32);
    green.fill(Qt::green);
    const fs::path good = tmp / "good.png";
    ASSERT_TRUE(green.save(QString::fromStdString(good.string()), "PNG"));
    // The name ends in .png but the content is text, so the failure has to come from reading the
    // image, not from its extension.
    const fs::path text = tmp / "notes.png";
    ASSERT_TRUE(::Test::WriteFile(text, "not a picture at all"));

    LauncherTest::ModalSteps steps;
    // A good picture is taken first, so that there is an earlier one to keep.
    steps.Choose(good);
    Choose(steps);
    ASSERT_FALSE(dialog->avatar.isNull());
    const QImage earlier = dialog->avatar;

    std::string title;
    std::string message;
    steps.Choose(text);
    // One click needs two answers here: the chooser's, then the warning that follows it.
    steps.Answer(QMessageBox::Ok, &title, &message);
    Choose(steps);
    EXPECT_EQ(title, "Profile Picture");
    EXPECT_EQ(message, "The image could not be loaded.");
    // QImage compares by content, so this holds the pixels to be the same, not just some picture
    // to be present.
    EXPECT_EQ(dialog->avatar, earlier);
    EXPECT_TRUE(Near(Shown(64, 64), Qt::green));

    // A cancelled chooser keeps it too, here opened by a click on the picture.
    steps.Choose({});
    QTest::mouseClick(dialog->picture, Qt::LeftButton);
    EXPECT_TRUE(steps.Done());
    EXPECT_EQ(dialog->avatar, earlier);
}

} // namespace
