// "video=efifb:" items into the graphics request: each form, the invalid forms, and
// which item wins.
#include <gtest/gtest.h>

#include <cstring>

#include "known_values.h"
#include "uefi_loader/graphics_options.h"

namespace {

using namespace uefi_loader;

// A request whose every field differs from what any case writes, to show what an item
// leaves alone.
constexpr graphics_request marker = {0x77, 0x11111111, 0x22222222, 0x33333333, 0x44, {0, 0, 0}};

class GraphicsOptions : public testing::Test {
protected:
    void SetUp() override { gfx_request = marker; }
};

bool same(const graphics_request &a, const graphics_request &b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

struct item_case {
    const char *text;
    graphics_request expected;
};

class EfifbItems : public GraphicsOptions, public testing::WithParamInterface<item_case> {};

TEST_P(EfifbItems, SetTheRequest)
{
    const item_case &c = GetParam();
    parse_efifb_items(c.text);
    EXPECT_EQ(gfx_request.kind, c.expected.kind) << c.text;
    EXPECT_EQ(gfx_request.mode_or_width, c.expected.mode_or_width) << c.text;
    EXPECT_EQ(gfx_request.height, c.expected.height) << c.text;
    EXPECT_EQ(gfx_request.pixel_order, c.expected.pixel_order) << c.text;
    EXPECT_EQ(gfx_request.depth, c.expected.depth) << c.text;
}

constexpr uint32_t mw = marker.mode_or_width;
constexpr uint32_t mh = marker.height;
constexpr int32_t mp = marker.pixel_order;
constexpr uint8_t md = marker.depth;

INSTANTIATE_TEST_SUITE_P(
    Items, EfifbItems,
    testing::Values(
        item_case{"1024x768", {known_value::gfx_resolution, 1024, 768, -1, 0, {}}},
        item_case{"1024x768-rgb", {known_value::gfx_resolution, 1024, 768, 0, 0, {}}},
        item_case{"1024x768-bgr", {known_value::gfx_resolution, 1024, 768, 1, 0, {}}},
        item_case{"1024x768-32", {known_value::gfx_resolution, 1024, 768, -1, 32, {}}},
        item_case{"800x600-256", {known_value::gfx_resolution, 800, 600, -1, 0, {}}},
        item_case{"4294967297x5", {known_value::gfx_resolution, 1, 5, -1, 0, {}}},
        item_case{"0x0", {known_value::gfx_resolution, 0, 0, -1, 0, {}}},
        item_case{"mode=16", {known_value::gfx_mode, 16, mh, mp, md, {}}},
        item_case{"mode=0x10", {known_value::gfx_mode, 16, mh, mp, md, {}}},
        item_case{"mode=020", {known_value::gfx_mode, 16, mh, mp, md, {}}},
        item_case{"mode=0x1F", {known_value::gfx_mode, 31, mh, mp, md, {}}},
        item_case{"mode=010", {known_value::gfx_mode, 8, mh, mp, md, {}}},
        item_case{"mode=", {known_value::gfx_mode, 0, mh, mp, md, {}}},
        item_case{"mode=,list", {known_value::gfx_list, 0, mh, mp, md, {}}},
        item_case{"auto", {known_value::gfx_auto, mw, mh, mp, md, {}}},
        item_case{"auto,", {known_value::gfx_auto, mw, mh, mp, md, {}}},
        item_case{"list", {known_value::gfx_list, mw, mh, mp, md, {}}},
        item_case{"auto,1024x768", {known_value::gfx_resolution, 1024, 768, -1, 0, {}}},
        item_case{"1024x768,auto", {known_value::gfx_auto, 1024, 768, -1, 0, {}}},
        item_case{"1024x768,bogus", {known_value::gfx_resolution, 1024, 768, -1, 0, {}}},
        item_case{"mode=3x,auto", {known_value::gfx_auto, mw, mh, mp, md, {}}},
        item_case{"bogus,,list,", {known_value::gfx_list, mw, mh, mp, md, {}}}));

class InvalidEfifbItems : public GraphicsOptions, public testing::WithParamInterface<const char *> {};

TEST_P(InvalidEfifbItems, ChangeNothing)
{
    parse_efifb_items(GetParam());
    EXPECT_TRUE(same(gfx_request, marker)) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(
    Items, InvalidEfifbItems,
    testing::Values("", ",", ",,,", "1024X768", "1024x768-", "1024x768-rgbx", "1024x768-rgb32",
                    "1024x768x", "x768", "1024x", "1024xy", "1024x768-RGB", "1024x768 ",
                    "autox", "lists", "auto ", " auto", "mode=3x", "Mode=3", "AUTO", "LIST",
                    "mode", "mode=3 ", "mode=-1", "1024x768-bgr-", "1024x768--32"));

TEST_F(GraphicsOptions, LaterOptionsBuildOnEarlierOnes)
{
    gfx_request = {};
    parse_efifb_items("list");
    parse_efifb_items("mode=2");
    EXPECT_EQ(gfx_request.kind, known_value::gfx_mode);
    EXPECT_EQ(gfx_request.mode_or_width, 2u);

    gfx_request = {};
    parse_efifb_items("mode=2");
    parse_efifb_items("list");
    EXPECT_EQ(gfx_request.kind, known_value::gfx_list);
    EXPECT_EQ(gfx_request.mode_or_width, 2u) << "left from the earlier item, unread";
}

// The record as the program starts, before any test writes it.
const graphics_request request_at_load = gfx_request;

TEST(GraphicsRequest, IsZeroAtLoad)
{
    EXPECT_TRUE(same(request_at_load, graphics_request{}));
}

TEST(HasWordPrefix, ComparesTheWordsBytes)
{
    EXPECT_TRUE(has_word_prefix("auto", "auto"));
    EXPECT_TRUE(has_word_prefix("autox", "auto"));
    EXPECT_TRUE(has_word_prefix("x", ""));
    EXPECT_FALSE(has_word_prefix("aut", "auto"));
    EXPECT_FALSE(has_word_prefix("", "a"));
    EXPECT_FALSE(has_word_prefix("Auto", "auto"));
}

}  // namespace
