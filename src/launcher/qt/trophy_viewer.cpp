/*
 * Loads the trophies of all titles into one flat vector, builds a fixed-size dialog with a table
 * row for each and lets three check boxes hide rows. Row i shows entry i for as long as the window
 * exists, so filtering only hides rows and must not sort or remove them. FilterTrophyRows reads
 * the boxes, the entries and the table together, so BuildTrophyViewer fills in all three before
 * its first call. The check boxes keep a pointer to the TrophyViewer, which therefore has to stay
 * in place while the window can be used.
 */
#include "launcher/qt/trophy_viewer.h"

#include <limits>

#include <QtCore/QDateTime>
#include <QtCore/QLocale>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableWidget>

#include "common/io_file.h"
#include "core/language/language.h"
#include "launcher/qt/art.h"
#include "launcher/qt/style.h"
#include "resources/embedded_fs.h"

namespace Orvane::Launcher {
namespace {

// Trophy icons are small PNGs; anything far larger is not one.
constexpr std::uint64_t MaxIconBytes = 8u << 20;
// Also the table's icon size, so a scaled picture is shown at its own size.
constexpr int IconSide = 48;
constexpr int GradeSide = 32;

QString FromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The icon scaled into a 48-pixel square, or a null pixmap when the file is no picture.
QPixmap IconPixmap(const std::filesystem::path& path) {
    const Common::FS::FileContents file = Common::FS::ReadRegularFile(path, MaxIconBytes);
    if (!file) {
        return {};
    }
    QImage image;
    // The size limit of 8,388,608 bytes is far inside the range of int, so the cast keeps the
    // value.
    if (!image.loadFromData(reinterpret_cast<const uchar*>(file.bytes.data()),
                            static_cast<int>(file.bytes.size()))) {
        return {};
    }
    // The longer side becomes 48: a 256 x 128 picture ends up 48 x 24.
    return QPixmap::fromImage(
        image.scaled(IconSide, IconSide, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

// Also the base name of the grade's picture file. Letters other than G, P and S fall back to
// bronze, so the result is never null.
const char* GradeName(char grade) {
    switch (grade) {
    case 'G':
        return "gold";
    case 'P':
        return "platinum";
    case 'S':
        return "silver";
    default:
        return "bronze";
    }
}

// 'G' reads src/resources/gold.png; a picture that cannot be decoded gives a null pixmap and thus
// a cell without an image.
QPixmap GradePixmap(char grade) {
    const QImage image = Decode(Resources::IconsFilesystem(),
                                std::string{"src/resources/"} + GradeName(grade) + ".png");
    if (image.isNull()) {
        return {};
    }
    return QPixmap::fromImage(
        image.scaled(GradeSide, GradeSide, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

// Empty for a locked trophy, for a time of 0 and for a time above the qint64 maximum, which the
// cast below could not represent. The rest is taken as seconds since 1970 in UTC and shown in
// local time, in the system's short format and not that of the interface language.
QString UnlockTime(const TrophyList::Entry& entry) {
    if (!entry.unlocked || entry.timestamp == 0 ||
        entry.timestamp > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) {
        return {};
    }
    const QDateTime when =
        QDateTime::fromSecsSinceEpoch(static_cast<qint64>(entry.timestamp)).toLocalTime();
    return QLocale::system().toString(when, QLocale::ShortFormat);
}

// Table items are editable by default, hence the cleared flag. The caller hands the item to
// setItem, which takes ownership.
QTableWidgetItem* TextItem(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

} // namespace

// A null pixmap is fine and leaves the cell without a picture. Ownership goes to the table through
// setItem.
QTableWidgetItem* PixmapItem(const QPixmap& pixmap) {
    auto* item = new QTableWidgetItem;
    item->setData(Qt::DecorationRole, pixmap);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

void BuildTrophyViewer(QDialog& window, TrophyViewer& viewer) {
    viewer.window = &window;
    viewer.entries.clear();
    // Entries are moved out of the loaded titles, which are dropped after the loop.
    for (TrophyList::Title& title : TrophyList::Load(Language::Current())) {
        for (TrophyList::Entry& entry : title.entries) {
            viewer.entries.push_back(std::move(entry));
        }
    }
    // Counted over all entries, hidden and filtered ones included, so the progress line does not
    // depend on the check boxes.
    std::size_t earned = 0;
    for (const TrophyList::Entry& entry : viewer.entries) {
        earned += entry.unlocked ? 1 : 0;
    }
    const std::size_t total = viewer.entries.size();

    window.setFixedSize(640, 470);
    window.setWindowTitle(LookUpText("Trophies"));
    window.setFont(MakeFont());

    viewer.progress = new QLabel(&window);
    viewer.progress->setGeometry(Corners(10, 10, 629, 24));
    // The empty case is taken first because the percentage divides by total. It rounds down: 2 of
    // 3 gives 66%, and 100% appears only when everything is earned.
    viewer.progress->setText(
        total == 0 ? LookUpText("No trophies found.")
                   : LookUpText("Progress: {0}% ({1}/{2})",
                                {std::to_string(earned * 100 / total), std::to_string(earned),
                                 std::to_string(total)}));

    // The order must match viewer.filters, which FilterTrophyRows reads by index.
    const struct {
        const char* key;
        QRect rect;
        bool checked;
    } boxes[] = {
        {"Show Earned Trophies", Corners(10, 32, 209, 48), true},
        {"Show Not Earned Trophies", Corners(216, 32, 425, 48), true},
        {"Show Hidden Trophies", Corners(432, 32, 629, 48), false},
    };
    for (std::size_t i = 0; i < viewer.filters.size(); ++i) {
        auto* box = new QCheckBox(LookUpText(boxes[i].key), &window);
        box->setGeometry(boxes[i].rect);
        box->setChecked(boxes[i].checked);
        viewer.filters[i] = box;
    }

    auto* table = new QTableWidget(static_cast<int>(total), 5, &window);
    viewer.table = table;
    table->setGeometry(Corners(10, 58, 629, 428));
    table->setHorizontalHeaderLabels({LookUpText("Trophy"), LookUpText("Name"),
                                      LookUpText("Description"), LookUpText("Time Unlocked"),
                                      LookUpText("Type")});
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    table->setShowGrid(false);
    table->setWordWrap(true);
    table->setIconSize(QSize(IconSide, IconSide));
    table->verticalHeader()->setVisible(false);
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Leaves 6 pixels beyond the 48-pixel icon.
    table->verticalHeader()->setDefaultSectionSize(54);
    QHeaderView* header = table->horizontalHeader();
    header->setSectionsClickable(false);
    header->setSectionResizeMode(QHeaderView::Fixed);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The widths add up to 598 of the table's 620 pixels. The remaining 22 are for the frame and
    // the vertical scroll bar; the horizontal one is switched off, so wider columns would be cut
    // off.
    const int widths[] = {68, 140, 228, 110, 52};
    for (int column = 0; column < 5; ++column) {
        table->setColumnWidth(column, widths[column]);
    }

    // One decoded picture per grade, not one per row.
    std::array<QPixmap, 4> grades;
    // Slots are 0 for G, 1 for P, 2 for S and 3 for the rest, with the same fallback as GradeName.
    // A grade is decoded when a row first needs it; one that failed stays null and is tried again
    // by the next such row.
    const auto grade_pixmap = [&grades](char grade) -> const QPixmap& {
        const std::size_t slot = grade == 'G' ? 0 : grade == 'P' ? 1 : grade == 'S' ? 2 : 3;
        if (grades[slot].isNull()) {
            grades[slot] = GradePixmap(grade);
        }
        return grades[slot];
    };
    for (std::size_t i = 0; i < total; ++i) {
        const TrophyList::Entry& entry = viewer.entries[i];
        const int row = static_cast<int>(i);
        table->setItem(row, 0, PixmapItem(IconPixmap(entry.icon)));
        table->setItem(row, 1, TextItem(FromUtf8(entry.name)));
        QString detail = FromUtf8(entry.detail);
        // The pair goes first, or "a\r\nb" would get two spaces instead of one. Without hard
        // breaks the word wrap alone decides the lines.
        detail.replace(QLatin1String("\r\n"), QLatin1String(" "));
        detail.replace(QLatin1Char('\n'), QLatin1Char(' '));
        detail.replace(QLatin1Char('\r'), QLatin1Char(' '));
        table->setItem(row, 2, TextItem(detail));
        table->setItem(row, 3, TextItem(UnlockTime(entry)));
        table->setItem(row, 4, PixmapItem(grade_pixmap(entry.grade)));
    }

    auto* ok = new QPushButton(LookUpText("OK"), &window);
    ok->setGeometry(Corners(557, 438, 629, 459));
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, &window, &QDialog::accept);

    // Has to follow the filling of the table, and is needed once by hand: the third box starts
    // unchecked, so locked hidden trophies must be out of sight before anyone toggles a box.
    FilterTrophyRows(viewer);
    TrophyViewer* shown = &viewer;
    for (QCheckBox* box : viewer.filters) {
        QObject::connect(box, &QCheckBox::toggled, &window, [shown] { FilterTrophyRows(*shown); });
    }
    table->setFocus();
}

// The viewer lives on this stack frame. exec returns only once the dialog is closed, so the
// pointer held by the check boxes is valid whenever they can be clicked.
void ShowTrophies(QWidget* parent) {
    QDialog window(parent);
    TrophyViewer viewer;
    BuildTrophyViewer(window, viewer);
    window.exec();
}

void FilterTrophyRows(TrophyViewer& viewer) {
    const bool earned = viewer.filters[0]->isChecked();
    const bool not_earned = viewer.filters[1]->isChecked();
    const bool hidden = viewer.filters[2]->isChecked();
    for (std::size_t i = 0; i < viewer.entries.size(); ++i) {
        const TrophyList::Entry& entry = viewer.entries[i];
        // An earned trophy follows the first box alone, even if it is marked hidden. A locked
        // hidden one needs both the second and the third box; a locked ordinary one needs just the
        // second.
        const bool shown =
            entry.unlocked ? earned : not_earned && (!entry.hidden || hidden);
        viewer.table->setRowHidden(static_cast<int>(i), !shown);
    }
}

} // namespace Orvane::Launcher
