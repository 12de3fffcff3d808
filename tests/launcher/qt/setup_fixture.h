// The Setup dialog built by BuildDialog over a user root, settings and users the test writes,
// and a driver for the modal boxes and choosers its buttons open.
#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QtCore/QTimer>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>

#include "common/path_util.h"
#include "core/emulator_settings.h"
#include "core/language/language.h"
#include "core/user_settings.h"
#include "launcher/qt/qt_fixture.h"
#include "launcher/qt/setup_dialog.h"
#include "launcher/qt/style.h"
#include "support/test_support.h"

namespace LauncherTest {

// Runs the steps in order, each on the modal widget of the moment once it is of the kind the
// step takes (a step answers false to wait for it).
class ModalSteps {
public:
    ModalSteps() {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal != nullptr && !steps.empty() && steps.front()(modal)) {
                steps.pop_front();
            }
        });
        timer.start(10);
    }
    void Add(std::function<bool(QWidget*)> step) {
        steps.push_back(std::move(step));
    }
    // Types `path` into the chooser's name field, as a user would, and accepts; an empty path
    // cancels.
    void Choose(const std::filesystem::path& path) {
        Add([path](QWidget* modal) {
            auto* chooser = qobject_cast<QFileDialog*>(modal);
            if (chooser == nullptr) {
                return false;
            }
            if (path.empty()) {
                chooser->reject();
                return true;
            }
            chooser->setDirectory(QString::fromStdString(path.parent_path().string()));
            chooser->findChild<QLineEdit*>("fileNameEdit")
                ->setText(QString::fromStdString(path.string()));
            QMetaObject::invokeMethod(chooser, "accept");
            return true;
        });
    }
    // Records the box's title and text, then presses `button`.
    void Answer(QMessageBox::StandardButton button, std::string* title = nullptr,
                std::string* text = nullptr) {
        Add([=](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            if (box == nullptr) {
                return false;
            }
            if (title != nullptr) {
                *title = box->windowTitle().toStdString();
            }
            if (text != nullptr) {
                *text = box->text().toStdString();
            }
            box->button(button)->click();
            return true;
        });
    }
    bool Done() const {
        return steps.empty();
    }

private:
    QTimer timer;
    std::deque<std::function<bool(QWidget*)>> steps;
};

class SetupTest : public QtTest {
protected:
    void SetUp() override {
        QtTest::SetUp();
        QApplication::setStyle(new Orvane::Launcher::Style);
        old_root = Common::FS::GetUserPath(Common::FS::PathType::UserDir);
        old_saves = Common::FS::GetUserPath(Common::FS::PathType::SaveDataDir);
        std::filesystem::create_directories(tmp / "root" / "savedata");
        Common::FS::SetUserPath(Common::FS::PathType::UserDir, tmp / "root");
        Common::FS::SetUserPath(Common::FS::PathType::SaveDataDir, tmp / "root" / "savedata");
        settings = EmulatorSettingsImpl::GetInstance();
        old_game_directory = settings->general.game_directory.value;
        old_users = Users().GetUsers();
    }
    void TearDown() override {
        window.reset();
        dialog.reset();
        Users().SetUsers(old_users);
        settings->general.game_directory.value = old_game_directory;
        Common::FS::SetUserPath(Common::FS::PathType::SaveDataDir, old_saves);
        Common::FS::SetUserPath(Common::FS::PathType::UserDir, old_root);
        QtTest::TearDown();
    }

    static UserManager& Users() {
        return UserSettingsImpl::GetInstance()->GetUserManager();
    }
    static ::Users UsersOf(std::initializer_list<std::pair<int, int>> ids_and_indexes) {
        ::Users users;
        for (const auto& [id, index] : ids_and_indexes) {
            User user;
            user.user_id = id;
            user.player_index = index;
            user.user_name = "user" + std::to_string(id);
            user.vosnet_npid = "npid" + std::to_string(id);
            user.vosnet_password = "secret" + std::to_string(id);
            users.user.push_back(user);
        }
        return users;
    }

    // The dialog over `values`, shown, with `prepare` run on the record before it is built.
    void Build(std::function<void(Orvane::Launcher::Dialog&)> prepare = {}) {
        window = std::make_unique<QDialog>();
        dialog = std::make_unique<Orvane::Launcher::Dialog>();
        dialog->art = &art;
        dialog->window = window.get();
        dialog->settings = values;
        if (prepare) {
            prepare(*dialog);
        }
        Orvane::Launcher::BuildDialog(*dialog);
        window->show();
    }
    // Processes events until the steps are done (false after a long wait).
    bool RunSteps(ModalSteps& steps) {
        return ::Test::WaitUntil([&] {
            QApplication::processEvents();
            return steps.Done();
        });
    }

    ::Test::TempDir tmp;
    Orvane::Launcher::Art art;
    Orvane::Settings::Values values;
    std::shared_ptr<EmulatorSettingsImpl> settings;
    std::unique_ptr<QDialog> window;
    std::unique_ptr<Orvane::Launcher::Dialog> dialog;

private:
    std::filesystem::path old_root;
    std::filesystem::path old_saves;
    std::filesystem::path old_game_directory;
    ::Users old_users;
};

} // namespace LauncherTest
