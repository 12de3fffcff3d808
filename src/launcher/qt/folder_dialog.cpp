/*
 * Shows an error message with an OK button and a link, and opens a folder chooser if the link was
 * followed. It brings up its own Qt application for the time of the question and takes it down
 * before returning. The result is empty when the player declines at either step.
 */
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStyle>

#include "launcher/qt/display_probe.h"
#include "launcher/qt/launcher.h"
#include "launcher/qt/style.h"
#include "launcher/qt/window.h"

namespace Orvane::Launcher {

std::optional<std::filesystem::path> AskGameFolderDialog(const std::string& message) {
    return AskGameFolderDialog(message, Services{});
}

std::optional<std::filesystem::path> AskGameFolderDialog(const std::string& message,
                                                         const Services& services) {
    // Must come before the application object, whose creation would abort the process without a
    // display.
    RequireDisplay();
    // Declared outside the block so that the answer outlives the application.
    QString answer;
    {
        LauncherApplication application{services};
        bool choose = false;
        {
            // The dialog has its own scope, so it is gone before the folder chooser opens. The
            // labels and button created without a parent pass to the dialog when the grid takes
            // them in, and are deleted with it.
            QDialog dialog;
            dialog.setWindowTitle(QStringLiteral("Quillon"));
            dialog.setFont(MakeFont());
            auto* grid = new QGridLayout(&dialog);
            auto* icon = new QLabel;
            icon->setPixmap(dialog.style()
                                ->standardIcon(QStyle::SP_MessageBoxCritical)
                                .pixmap(32, 32, QIcon::Normal, QIcon::Off));
            grid->addWidget(icon, 0, 0, Qt::AlignTop);
            auto* text = new QLabel(QString::fromStdString(message));
            // Keeps characters such as "<" in the message from being read as markup; the link
            // label below needs rich text, so its caption is escaped instead.
            text->setTextFormat(Qt::PlainText);
            text->setWordWrap(true);
            text->setObjectName(QStringLiteral("message"));
            grid->addWidget(text, 0, 1);
            auto* ok = new QPushButton(LookUpText("OK"));
            ok->setDefault(true);
            grid->addWidget(ok, 1, 0, 1, 2, Qt::AlignHCenter);
            auto* link = new QLabel(
                QStringLiteral("<a href=\"#\">%1</a>")
                    .arg(LookUpText("Choose custom game directory instead").toHtmlEscaped()));
            link->setObjectName(QStringLiteral("link"));
            grid->addWidget(link, 2, 0, 1, 2, Qt::AlignHCenter);
            QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
            QObject::connect(link, &QLabel::linkActivated, &dialog, [&dialog, &choose] {
                choose = true;
                dialog.accept();
            });
            // Blocks until the dialog closes. OK, Escape and the close button all leave choose
            // false.
            dialog.exec();
        }
        if (choose) {
            answer = QFileDialog::getExistingDirectory(
                nullptr, LookUpText("Choose the folder that holds your game and its update"),
                QString(), QFileDialog::ShowDirsOnly);
        }
    }
    // A cancelled chooser returns an empty string, the same as never having opened it.
    if (answer.isEmpty()) {
        return std::nullopt;
    }
    const QByteArray utf8 = answer.toUtf8();
    return std::filesystem::path{
        std::string{utf8.constData(), static_cast<std::size_t>(utf8.size())}};
}

} // namespace Orvane::Launcher
