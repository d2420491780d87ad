// The JSON writer and the colour filter: what reaches a reader must parse whatever
// bytes a card or a user handed in, and the filter must drop colour codes even when
// a write splits one.
#include <gtest/gtest.h>

#include <string>

#include "color_filter.h"
#include "json_out.h"

namespace {

TEST(JsonOut, StringsAreEscapedAndAlwaysValidUtf8)
{
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain", R"("plain")"},
        {"quote \" backslash \\", R"("quote \" backslash \\")"},
        {"line\nend\ttab\r", R"("line\nend\ttab\r")"},
        {std::string("nul\0esc\x1b", 8), R"("nul\u0000esc\u001b")"},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},                      // valid UTF-8 stays
        {"bad \xff byte", R"("bad \u00ff byte")"},                // stray byte
        {"cut \xe2\x82", R"("cut \u00e2\u0082")"},                // sequence cut short
        {"overlong \xc0\xaf", R"("overlong \u00c0\u00af")"},
        {"surrogate \xed\xa0\x80", R"("surrogate \u00ed\u00a0\u0080")"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(json::value(c.in).dump(), c.out) << c.in;
}

TEST(JsonOut, NumbersAndStructure)
{
    json::value o = json::value::object();
    o.set("gts", 8.0);
    o.set("half", 2.5);
    o.set("width", 8);
    o.set("big", 4294967295u);
    o.set("neg", -1);
    o.set("nan", 0.0 / 0.0);
    o.set("none", nullptr);
    o.set("list", json::value::array()).push(true);
    o.set("width", 16);   // replaced in place, order kept
    EXPECT_EQ(o.dump(),
              R"({"gts":8.0,"half":2.5,"width":16,"big":4294967295,"neg":-1,"nan":null,"none":null,"list":[true]})");
    EXPECT_EQ(json::value(0.1).dump(), "0.1");
    EXPECT_EQ(json::value(1e300).dump(), "1e+300");
}

TEST(ColorFilter, DropsSgrSequencesAlsoWhenSplit)
{
    const std::string text = "\e[35mOrvane\e[0m \e[0;35m1.4.9\e[m \e[92mZEL\e[0m\n";
    EXPECT_EQ(strip_colour(text), "Orvane 1.4.9 ZEL\n");
    // Every split point of the text, as two writes.
    for (size_t cut = 0; cut <= text.size(); ++cut) {
        sgr_stripper s;
        std::string out;
        s.feed(text.substr(0, cut), out);
        s.feed(text.substr(cut), out);
        s.flush(out);
        EXPECT_EQ(out, "Orvane 1.4.9 ZEL\n") << cut;
    }
    // What is not a colour code stays: another escape, an unfinished one.
    EXPECT_EQ(strip_colour("a\e[2Jb\e(c\e[1"), "a\e[2Jb\e(c\e[1");
}

}  // namespace
