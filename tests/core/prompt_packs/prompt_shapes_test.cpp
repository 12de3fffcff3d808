// The vector icons: names in order, factors, contour counts and the boxes their points span,
// which set how an icon is scaled into its slot.
#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "core/prompt_packs/prompt_shapes.h"

namespace {

using namespace PromptPacks;

struct Row {
    const char* name;
    float height;
    float width;
    std::size_t contours;
    // In the order least x, least y, greatest x, greatest y. Values may lie outside 0 to 1000, as
    // the -150 of the two side-button icons shows.
    int box[4];
};

// Compared with PromptShapes by position, so a row added, removed or moved there needs the same
// change here.
const Row kRows[] = {
    {"space", 0.62f, 1.55f, 1, {0, 0, 1000, 380}},
    {"shift", 1.2f, 1.2f, 2, {59, 0, 941, 984}},
    {"mouse", 1.45f, 1.2f, 4, {0, 0, 640, 1000}},
    {"lmb", 1.45f, 1.2f, 3, {0, 0, 640, 1000}},
    {"rmb", 1.45f, 1.2f, 3, {0, 0, 640, 1000}},
    {"mmb", 1.45f, 1.2f, 3, {0, 0, 640, 1000}},
    {"wheel_up", 1.45f, 1.2f, 4, {0, 0, 640, 1000}},
    {"wheel_down", 1.45f, 1.2f, 4, {0, 0, 640, 1000}},
    {"wheel_left", 1.45f, 1.2f, 4, {0, 0, 640, 1000}},
    {"wheel_right", 1.45f, 1.2f, 4, {0, 0, 640, 1000}},
    {"mouse_back", 1.45f, 1.45f, 4, {-150, 0, 640, 1000}},
    {"mouse_forward", 1.45f, 1.45f, 4, {-150, 0, 640, 1000}},
    {"arrow_up", 1.0f, 1.0f, 1, {116, 0, 884, 984}},
    {"arrow_down", 1.0f, 1.0f, 1, {116, 16, 884, 1000}},
    {"arrow_left", 1.0f, 1.0f, 1, {16, 116, 1000, 884}},
    {"arrow_right", 1.0f, 1.0f, 1, {0, 116, 984, 884}},
    {"arrows", 1.3f, 1.3f, 4, {-14, -14, 1014, 1014}},
    {"minus", 0.25f, 0.8f, 1, {100, 400, 900, 600}},
    {"plus", 0.9f, 0.9f, 1, {100, 100, 900, 900}},
    {"menu", 0.85f, 1.0f, 3, {100, 138, 900, 862}},
    {"view", 0.95f, 0.95f, 3, {40, 90, 960, 910}},
    {"share", 1.0f, 1.0f, 2, {140, 40, 860, 1000}},
    {"capture", 0.95f, 0.95f, 3, {110, 110, 890, 890}},
    {"qam", 0.35f, 1.2f, 3, {25, 375, 975, 625}},
    {"ps_cross", 1.05f, 1.05f, 1, {96, 96, 904, 904}},
    {"ps_circle", 1.1f, 1.1f, 2, {70, 70, 930, 930}},
    {"ps_square", 1.0f, 1.0f, 2, {120, 120, 880, 880}},
    {"ps_triangle", 1.05f, 1.15f, 2, {60, 160, 940, 930}},
    {"touchpad", 0.7f, 1.35f, 2, {30, 250, 970, 750}},
};

TEST(PromptShapes, RowsHaveTheirFactorsContoursAndBoxes) {
    const auto shapes = PromptShapes();
    // Stops on a mismatch, since the loop uses one index for both lists.
    ASSERT_EQ(shapes.size(), std::size(kRows));
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        const PromptShape& shape = shapes[i];
        const Row& row = kRows[i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(shape.name, row.name);
        EXPECT_EQ(shape.height, row.height);
        EXPECT_EQ(shape.width, row.width);
        // Also guards the next line, as no row expects zero contours and back() needs at least
        // one.
        ASSERT_EQ(shape.contour_ends.size(), row.contours);
        // The ends count points from the start of the icon, while the list of points holds x and y
        // as separate numbers. The space icon ends at 8 and has 16 numbers.
        EXPECT_EQ(shape.contour_ends.back() * 2u, shape.points.size());
        EXPECT_TRUE(std::is_sorted(shape.contour_ends.begin(), shape.contour_ends.end()));
        // Every contour has at least three corners.
        int previous = 0;
        for (const std::uint16_t end : shape.contour_ends) {
            // The difference of neighbouring ends is the size of one contour: ends of 4 and 8 give
            // 4 corners each.
            EXPECT_GE(end - previous, 3);
            previous = end;
        }
        // Starts from the first point, not from zero, since an icon such as minus, with x from 100
        // to 900, would otherwise get a box that reaches 0.
        int box[4] = {shape.points[0], shape.points[1], shape.points[0], shape.points[1]};
        for (std::size_t p = 0; p < shape.points.size(); p += 2) {
            // The type is spelled out because the box holds int and the points are 16-bit, and
            // std::min can't deduce one type from both.
            box[0] = std::min<int>(box[0], shape.points[p]);
            box[1] = std::min<int>(box[1], shape.points[p + 1]);
            box[2] = std::max<int>(box[2], shape.points[p]);
            box[3] = std::max<int>(box[3], shape.points[p + 1]);
        }
        EXPECT_EQ(std::vector<int>(box, box + 4), std::vector<int>(row.box, row.box + 4));
        // Compares addresses, so the lookup must return the very entry that the list shows, not an
        // equal copy.
        EXPECT_EQ(FindPromptShape(row.name), &shape);
    }
    // Lookup is by exact name, so a capital letter or an empty name finds nothing.
    EXPECT_EQ(FindPromptShape("Minus"), nullptr);
    EXPECT_EQ(FindPromptShape(""), nullptr);
}

// Pins each coordinate, since a box and a contour count can stay the same while the outline
// changes. In ps_square and ps_triangle the inner contour runs opposite to the outer one, so that
// a nonzero winding fill leaves a hole; reversing the points would lose that.
TEST(PromptShapes, TheWrittenOutRowsKeepTheirPoints) {
    struct Exact {
        const char* name;
        std::vector<std::int16_t> points;
        std::vector<std::uint16_t> ends;
    };
    const Exact rows[] = {
        {"space", {1000, 0, 1000, 380, 830, 380, 830, 170, 170, 170, 170, 380, 0, 380, 0, 0}, {8}},
        {"minus", {900, 400, 900, 600, 100, 600, 100, 400}, {4}},
        {"plus",
         {900, 600, 600, 600, 600, 900, 400, 900, 400, 600, 100, 600, 100, 400, 400, 400, 400,
          100, 600, 100, 600, 400, 900, 400},
         {12}},
        {"ps_cross",
         {412, 500, 96, 184, 184, 96, 500, 412, 816, 96, 904, 184, 588, 500, 904, 816, 816, 904,
          500, 588, 184, 904, 96, 816},
         {12}},
        {"ps_square",
         {120, 120, 880, 120, 880, 880, 120, 880, 755, 755, 755, 245, 245, 245, 245, 755},
         {4, 8}},
        {"ps_triangle", {940, 160, 500, 930, 60, 160, 275, 285, 500, 678, 725, 285}, {3, 6}},
    };
    for (const Exact& row : rows) {
        const PromptShape* shape = FindPromptShape(row.name);
        // Has to end the test on failure, as the lines below dereference the pointer.
        ASSERT_NE(shape, nullptr) << row.name;
        // Order counts here: the same outline begun at another corner or walked the other way
        // fails.
        EXPECT_EQ(std::vector<std::int16_t>(shape->points.begin(), shape->points.end()),
                  row.points)
            << row.name;
        EXPECT_EQ(std::vector<std::uint16_t>(shape->contour_ends.begin(),
                                             shape->contour_ends.end()),
                  row.ends)
            << row.name;
    }
}

} // namespace
