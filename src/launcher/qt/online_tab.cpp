/*
 * Builds the account page, fills it from the user it picks and lets the player choose a new
 * picture. The widgets are created first, because whether they are enabled depends on the user
 * found afterwards. A chosen picture goes into the Dialog's avatar and the round preview; this
 * code writes neither it nor the edited texts back to the user.
 */
#include "launcher/qt/online_tab.h"

#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include "core/user_settings.h"
#include "launcher/qt/art.h"
#include "launcher/qt/style.h"

namespace Orvane::Launcher {
namespace {

constexpr int PictureSide = 128;

// The rectangle is in the coordinates of the page's parent and is shifted into the page's own, so
// the page must already be in place: with the page at (10, 40), x 198 and y 121 become 188 and 81.
// The page owns the edit.
QLineEdit* MakeEdit(QWidget* page, QRect rect) {
    auto* edit = new QLineEdit(page);
    edit->setGeometry(rect.translated(-page->pos()));
    return edit;
}

// Reads the window's pixel ratio, so dialog.window must exist before the page is built.
QPixmap Round(const Dialog& dialog, const QImage& image) {
    return CircleAvatar(image, PictureSide, dialog.window->devicePixelRatioF());
}

} // namespace

User* ChooseOnlineUser(UserManager& users) {
    if (User* first = users.GetUserByPlayerIndex(1)) {
        return first;
    }
    // The store's records never move, so the pointer stays good while the dialog is open.
    const auto& list = users.GetUsers().user;
    // front() on an empty list is undefined, hence the check first; an empty store gives null,
    // which BuildOnline handles.
    return list.empty() ? nullptr : users.GetUserByID(list.front().user_id);
}

void BuildOnline(Dialog& dialog, QWidget* page) {
    QLabel* sign_up =
        MakeLabel(dialog, page, {"Sign up for vosNet: <a href=\"{0}\">{0}</a>", {SignUpAddress}},
                  Qt::AlignLeft | Qt::AlignVCenter, QRect(18, 88, 559, 17));
    sign_up->setTextFormat(Qt::RichText);
    sign_up->setOpenExternalLinks(true);
    sign_up->setTextInteractionFlags(Qt::TextBrowserInteraction);
    // Must follow the interaction flags, which set a focus policy of their own. The link is then
    // reached with Tab but takes no focus from a click.
    sign_up->setFocusPolicy(Qt::TabFocus);

    QLabel* id_label = MakeLabel(dialog, page, {"Online ID", {}}, Qt::AlignLeft | Qt::AlignVCenter,
                                 QRect(18, 121, 170, 22));
    dialog.onlineId = MakeEdit(page, QRect(198, 121, 225, 22));
    QLabel* password_label = MakeLabel(dialog, page, {"Password", {}},
                                       Qt::AlignLeft | Qt::AlignVCenter, QRect(18, 150, 170, 22));
    dialog.password = MakeEdit(page, QRect(198, 150, 225, 22));
    dialog.password->setEchoMode(QLineEdit::Password);
    QLabel* picture_label = MakeLabel(dialog, page, {"Profile Picture", {}},
                                      Qt::AlignLeft | Qt::AlignTop, QRect(18, 192, 170, 17));
    auto* picture = new ClickLabel(page);
    picture->setGeometry(QRect(198, 192, PictureSide, PictureSide).translated(-page->pos()));
    dialog.picture = picture;
    QPushButton* choose =
        MakeButton(dialog, page, {"Choose Picture...", {}}, QRect(338, 252, 110, 22));
    QLabel* note = MakeLabel(
        dialog, page, {"Quillon sends it to its server the next time you sign in to vosNet.", {}},
        Qt::AlignLeft | Qt::AlignTop, QRect(198, 330, 379, 17));
    dialog.onlineWidgets = {id_label,      dialog.onlineId, password_label, dialog.password,
                            picture_label, picture,         choose,         note};

    dialog.user = ChooseOnlineUser(UserSettingsImpl::GetInstance()->GetUserManager());
    for (QWidget* widget : dialog.onlineWidgets) {
        // Without a user these widgets are greyed out, and Qt sends a disabled picture no clicks.
        // The sign-up link is not in the list, so it stays usable.
        widget->setEnabled(dialog.user != nullptr);
    }
    QImage shown;
    if (dialog.user != nullptr) {
        dialog.onlineId->setText(QString::fromStdString(dialog.user->vosnet_npid));
        dialog.password->setText(QString::fromStdString(dialog.user->vosnet_password));
        shown = LoadAvatar(AvatarPath());
    }
    picture->setPixmap(Round(dialog, shown));

    Dialog* d = &dialog;
    picture->on_click = [d] { d->ChoosePicture(); };
    QObject::connect(choose, &QPushButton::clicked, dialog.window, [d] { d->ChoosePicture(); });
}

void Dialog::ChoosePicture() {
    const QString chosen = QFileDialog::getOpenFileName(
        window, LookUpText("Select Profile Picture"), QString(),
        LookUpText("Images") + QStringLiteral(" (*.png *.jpg *.jpeg *.bmp)"));
    // A cancelled chooser gives an empty name; the earlier avatar and preview stay.
    if (chosen.isEmpty()) {
        return;
    }
    const QByteArray utf8 = chosen.toUtf8();
    QImage image = LoadAvatar(std::filesystem::path{
        std::string{utf8.constData(), static_cast<std::size_t>(utf8.size())}});
    // Checked before the avatar is touched, so a file that fails to load does not cost the player
    // an earlier choice.
    if (image.isNull()) {
        ShowWarning(window, "Profile Picture", "The image could not be loaded.");
        return;
    }
    avatar = std::move(image);
    // Draws from the avatar, since the local image has just been moved from.
    picture->setPixmap(Round(*this, avatar));
}

} // namespace Orvane::Launcher
