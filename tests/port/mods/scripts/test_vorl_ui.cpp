// vorl.ui in a headless Dear ImGui frame: what the draw event's handlers leave in the draw
// data, widgets' results, and the rule that the functions work only in the draw and menu
// events.
#include "port/mods/mods.h"
#include "tests/port/mods/script_test_util.h"

#include "imgui_internal.h"
#include "tests/port/mods/imgui_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>

namespace {

using script_test::has;
using script_test::Scripts;

class VorlUi : public ::testing::Test {
protected:
    void SetUp() override { imgui_test::headless_context(); }
    void TearDown() override { ImGui::DestroyContext(); }

    // One interface frame with the draw event in it, as the overlay runs it.
    static void frame()
    {
        ImGui::NewFrame();
        mods_draw();
        ImGui::Render();
    }
    // Where draw_text and draw_rect paint: under every window.
    static const ImDrawList& background() { return *ImGui::GetBackgroundDrawList(); }

    // The bounding box of the vertices [from, to) of a draw list.
    static ImRect extent(const ImDrawList& list, int from, int to)
    {
        ImRect box(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX);
        for (int i = from; i < to; i++)
            box.Add(list.VtxBuffer[i].pos);
        return box;
    }
};

TEST_F(VorlUi, WorksOnlyInTheDrawAndMenuEvents)
{
    Scripts s;
    s.mod("M",
          "vorl.on('frame', function() vorl.ui.text('in a frame') print('not reached') end)\n"
          "vorl.on('draw', function() vorl.ui.text('in a draw') print('drawn') end)\n"
          "local ok, e = pcall(vorl.ui.separator) print('main.lua', ok, e)");
    s.start();
    mods_frame();
    mods_frame();
    frame();
    const std::vector<std::string> log = s.log("M");
    ASSERT_EQ(log.size(), 3u);
    EXPECT_TRUE(has(log[0], "main.lua false ")) << log[0];
    EXPECT_TRUE(has(log[0], "vorl.ui works only in draw and menu events")) << log[0];
    EXPECT_TRUE(has(log[1], "error (handler turned off): ")) << log[1];
    EXPECT_TRUE(has(log[1], "vorl.ui works only in draw and menu events")) << log[1];
    EXPECT_EQ(log[2], "drawn"); // the same call works in a draw handler
}

TEST_F(VorlUi, DrawRectCoversTheWorkAreaInItsColour)
{
    Scripts s;
    s.mod("M",
          "vorl.on('draw', function() vorl.ui.draw_rect(0, 0, 1, 1, 0, 0, 0, 0.5)\n"
          "vorl.ui.draw_rect(0.25, 0.5, 0.75, 1) end)");
    s.start();
    frame();
    const ImDrawList& list = background();
    ASSERT_EQ(list.VtxBuffer.Size, 8); // two quads
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const ImRect whole = extent(list, 0, 4);
    EXPECT_EQ(whole.Min, viewport->WorkPos);
    EXPECT_EQ(whole.Max,
              ImVec2(viewport->WorkPos.x + viewport->WorkSize.x, viewport->WorkPos.y + viewport->WorkSize.y));
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(list.VtxBuffer[i].col, IM_COL32(0, 0, 0, 127)); // 0.5 * 255 truncated
    const ImRect part = extent(list, 4, 8);
    EXPECT_EQ(part.Min, ImVec2(160, 240));
    EXPECT_EQ(part.Max, ImVec2(480, 480));
    EXPECT_EQ(list.VtxBuffer[4].col, IM_COL32_WHITE); // colour channels default to 1
}

TEST_F(VorlUi, DrawTextSizeIsIn240thsOfTheWorkAreaHeight)
{
    Scripts s;
    s.mod("M",
          "vorl.on('draw', function() vorl.ui.draw_text(0.5, 0.25, 'H', 1, 0, 0, 24)\n"
          "vorl.ui.draw_text(0, 0, 'H\\0hidden') end)");
    s.start();
    frame();
    const ImDrawList& list = background();
    ASSERT_EQ(list.VtxBuffer.Size, 8) << "one glyph each; the text ends at its zero byte";
    const ImFont* font = ImGui::GetFont();
    const ImFontGlyph* glyph = font->FindGlyph('H');
    const float big = 24.0f * 480.0f / 240.0f; // a 48-pixel font
    const ImRect large = extent(list, 0, 4);
    EXPECT_FLOAT_EQ(large.Min.x, 320.0f + glyph->X0 * big / font->FontSize);
    EXPECT_FLOAT_EQ(large.Min.y, 120.0f + glyph->Y0 * big / font->FontSize);
    EXPECT_FLOAT_EQ(large.GetHeight(), (glyph->Y1 - glyph->Y0) * big / font->FontSize);
    EXPECT_EQ(list.VtxBuffer[0].col, IM_COL32(255, 0, 0, 255));
    const ImRect small = extent(list, 4, 8); // the default size 12: a 24-pixel font
    EXPECT_FLOAT_EQ(small.GetHeight() * 2.0f, large.GetHeight());
    EXPECT_EQ(list.VtxBuffer[4].col, IM_COL32_WHITE);
}

TEST_F(VorlUi, WidgetResults)
{
    Scripts s;
    s.mod("M",
          "local long = string.rep('x', 2000)\n"
          "vorl.on('draw', function() vorl.ui.window('W', function()\n"
          "  print(math.type(vorl.ui.slider('i', 5, 0, 10)), math.type(vorl.ui.slider('f', 5.0, 0, 10)),\n"
          "        vorl.ui.slider('f2', 2.5, 0, 10), math.type(vorl.ui.slider('fm', 5, 0, 10.0)))\n"
          "  print(#vorl.ui.input('t', long), vorl.ui.input('e'), vorl.ui.input('s', 'a\\0b') == 'a')\n"
          "  print(vorl.ui.checkbox('c1', nil), vorl.ui.checkbox('c2', 0), vorl.ui.checkbox('c3', false))\n"
          "  -- ranges Dear ImGui would stop the program on are narrowed\n"
          "  vorl.ui.slider('wide', 0, math.mininteger, math.maxinteger)\n"
          "  vorl.ui.slider('widef', 0, -math.huge, 0/0)\n"
          "  vorl.ui.text_colored(1, 0, 0, 'red') vorl.ui.same_line() vorl.ui.separator()\n"
          "  vorl.ui.progress(0.5) vorl.ui.progress(0/0, 'nan')\n"
          "  print(pcall(vorl.ui.window, '', print))\n"
          "end) end)");
    s.start();
    frame();
    frame(); // a new window fits itself to its content in its first frame, hidden
    const std::vector<std::string> log = s.log("M");
    ASSERT_EQ(log.size(), 8u);
    EXPECT_EQ(log[0], "integer float 2.5 float") << "a float anywhere makes a float slider";
    EXPECT_EQ(log[1], "1023  true") << "the field holds 1023 bytes at most";
    EXPECT_EQ(log[2], "false true false");
    EXPECT_EQ(log[3].rfind("false ", 0), 0u) << log[3];
    EXPECT_TRUE(has(log[3], "empty window title")) << log[3];
    // text_colored drew in red.
    const ImGuiWindow* w = imgui_test::window_titled("W");
    ASSERT_NE(w, nullptr);
    const ImDrawList& list = *w->DrawList;
    EXPECT_TRUE(std::any_of(list.VtxBuffer.begin(), list.VtxBuffer.end(),
                            [](const ImDrawVert& v) { return v.col == IM_COL32(255, 0, 0, 255); }));
}

// A window is at least as wide as its title needs; a progress bar is as wide as the other
// widgets, so what follows it on its line stays inside the window; drawings lie under every
// window, the F1 menu's too.
TEST_F(VorlUi, TitlesProgressBarsAndDrawingsStayInSight)
{
    Scripts s;
    s.mod("M",
          "vorl.on('draw', function()\n"
          "  vorl.ui.draw_rect(0, 0, 1, 1, 1, 0, 0, 1)\n"
          "  vorl.ui.window('A rather long title for one word', function() vorl.ui.text('x') end)\n"
          "  vorl.ui.window('Bar', function()\n"
          "    vorl.ui.progress(0.5) vorl.ui.same_line() vorl.ui.button('after')\n"
          "  end)\n"
          "end)");
    s.start();
    for (int i = 0; i < 20; ++i)
        frame();
    const ImGuiWindow* titled = imgui_test::window_titled("A rather long title for one word");
    ASSERT_NE(titled, nullptr);
    EXPECT_GE(titled->Size.x, ImGui::CalcTextSize("A rather long title for one word").x + ImGui::GetFontSize());
    const ImGuiWindow* bar = imgui_test::window_titled("Bar");
    ASSERT_NE(bar, nullptr);
    // Across the whole width, the bar pushed the button past the window's edge, and the
    // window, fitting its content, grew frame by frame to the game window's width.
    EXPECT_LT(bar->Size.x, 0.5f * ImGui::GetMainViewport()->WorkSize.x);
    EXPECT_LE(bar->ContentSize.x + 2.0f * ImGui::GetStyle().WindowPadding.x, bar->Size.x + 0.5f);
    EXPECT_EQ(background().VtxBuffer.Size, 4);
    EXPECT_EQ(ImGui::GetForegroundDrawList()->VtxBuffer.Size, 0);
}

// A window is as large as its widgets with their labels, and never larger than the game's.
TEST_F(VorlUi, WindowFitsItsWidgets)
{
    Scripts s;
    s.mod("M",
          "vorl.on('draw', function()\n"
          "  vorl.ui.window('Small', function() vorl.ui.slider('Level', 3, 0, 10) vorl.ui.checkbox('Loud', true) end)\n"
          "  vorl.ui.window('Wide', function() vorl.ui.text(string.rep('wide ', 600)) end)\n"
          "end)");
    s.start();
    for (int i = 0; i < 3; ++i)
        frame();
    const ImGuiWindow* small = imgui_test::window_titled("Small");
    ASSERT_NE(small, nullptr);
    const ImGuiStyle& style = ImGui::GetStyle();
    const float label = ImGui::CalcTextSize("Level").x;
    EXPECT_GE(small->Size.x, small->ItemWidthDefault + style.ItemInnerSpacing.x + label + 2 * style.WindowPadding.x);
    const ImGuiWindow* wide = imgui_test::window_titled("Wide");
    ASSERT_NE(wide, nullptr);
    EXPECT_LE(wide->Size.x, ImGui::GetMainViewport()->WorkSize.x);
}

// Every function with arguments Dear ImGui would stop the program on or lay out without
// end: at most a Lua error, inside a window and outside one, and a thousand new window
// titles a frame come to a Lua error once a mod has its share of windows.
TEST_F(VorlUi, HostileArgumentsGiveALuaErrorAtMost)
{
    Scripts s;
    s.mod("M", R"(
local huge = string.rep('W', 1 << 20)
local nan, inf = 0/0, math.huge
local calls = {
  {'button', ''}, {'button', '\0x'}, {'button', '##'}, {'button', '###'}, {'button', huge},
  {'checkbox', '', true}, {'checkbox', '##', true}, {'checkbox', huge, nan},
  {'slider', '', 1, 0, 2}, {'slider', '##', nan, nan, nan}, {'slider', 'f', inf, -inf, inf},
  {'slider', 'i', math.maxinteger, math.mininteger, 0}, {'slider', 'r', 5, 10, 0},
  {'input', '', 'x'}, {'input', huge, huge},
  {'text', huge}, {'text', ''}, {'text_colored', nan, inf, -1, huge},
  {'progress', nan, huge}, {'progress', inf, ''}, {'progress', -inf},
  {'draw_text', nan, inf, huge, 1, 1, 1, nan}, {'draw_text', 1e300, -1e300, 'x', 1, 1, 1, 1e300},
  {'draw_text', 0, 0, 'x', 1, 1, 1, -inf}, {'draw_rect', nan, 1e300, -inf, nan, nan, 2, -1, inf},
  {'window', '##', function() end}, {'window', '###', function() end}, {'window', huge, function() end},
  {'window', '', function() end}, {'window', 'open', function() error('unbalanced?') end},
  {'same_line'}, {'separator'},
}
local frame = 0
vorl.on('draw', function()
  frame = frame + 1
  for _, c in ipairs(calls) do pcall(vorl.ui[c[1]], table.unpack(c, 2)) end
  vorl.ui.window('W', function()
    for _, c in ipairs(calls) do
      local ok, e = pcall(vorl.ui[c[1]], table.unpack(c, 2))
      if not ok and frame == 1 then print(c[1], e) end
    end
  end)
  for i = 1, 1000 do
    local ok, e = pcall(vorl.ui.window, 'N' .. frame .. '_' .. i, function() vorl.ui.text('n') end)
    if not ok then if frame == 40 then print('windows', e) end break end
  end
end))");
    s.start();
    for (int i = 0; i < 40; i++)
        frame();
    const std::vector<std::string> log = s.log("M");
    for (const std::string& line : log)
        EXPECT_FALSE(has(line, "turned off")) << line;
    int empty_labels = 0;
    for (const std::string& line : log)
        empty_labels += has(line, "empty label");
    EXPECT_EQ(empty_labels, 5) << "button twice, checkbox, slider, input";
    ASSERT_FALSE(log.empty());
    EXPECT_TRUE(has(log.back(), "windows ")) << log.back();
    EXPECT_TRUE(has(log.back(), "too many windows")) << log.back();
    EXPECT_LE(GImGui->Windows.Size, 120);
    // A megabyte of text is laid out only as far as a mod's text goes.
    const ImGuiWindow* w = imgui_test::window_titled("W");
    ASSERT_NE(w, nullptr);
    EXPECT_LT(w->DrawList->VtxBuffer.Size, 40 * 4 * static_cast<int>(kModUiTextBytes));
    EXPECT_LT(background().VtxBuffer.Size, 4 * 4 * static_cast<int>(kModUiTextBytes));
}

TEST_F(VorlUi, ButtonIsTrueInTheFrameItIsClicked)
{
    Scripts s;
    s.mod("M",
          "vorl.on('draw', function() vorl.ui.window('W', function()\n"
          "  if vorl.ui.button('Press') then print('pressed', vorl.frame()) end end) end)");
    s.start();
    frame();
    const ImGuiWindow* w = imgui_test::window_titled("W");
    ASSERT_NE(w, nullptr);
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(w->DC.CursorStartPos.x + 4, w->DC.CursorStartPos.y + 4);
    frame();
    io.MouseDown[0] = true;
    frame();
    EXPECT_TRUE(s.log("M").empty());
    io.MouseDown[0] = false;
    frame();
    frame();
    ASSERT_EQ(s.log("M").size(), 1u);
    EXPECT_TRUE(has(s.log("M")[0], "pressed")) << s.log("M")[0];
}

TEST_F(VorlUi, WindowWhoseFunctionFailsIsEndedAndItsHandlerTurnedOff)
{
    Scripts s;
    s.mod("M",
          "vorl.on('draw', function() vorl.ui.window('Broken', function() vorl.ui.text('x') error('inside') end)\n"
          "print('not reached') end)\n"
          "vorl.on('draw', function() vorl.ui.window('Fine', function() vorl.ui.text('y') end) end)");
    s.start();
    frame(); // Render checks that every window begun was ended
    std::vector<std::string> log = s.log("M");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(has(log[0], "error (handler turned off): ")) << log[0];
    EXPECT_TRUE(has(log[0], "inside")) << log[0];
    frame();
    frame();
    EXPECT_EQ(s.log("M").size(), 1u);
    const ImGuiWindow* broken = imgui_test::window_titled("Broken");
    ASSERT_NE(broken, nullptr);
    EXPECT_FALSE(broken->Active) << "later frames show no window from the turned-off handler";
    const ImGuiWindow* fine = imgui_test::window_titled("Fine");
    ASSERT_NE(fine, nullptr);
    EXPECT_TRUE(fine->Active);
}

// Dear ImGui knows a window by its name: a mod's window is the mod's own whatever its
// title, never the F1 menu, the toast or another mod's window of that title.
TEST_F(VorlUi, AWindowIsTheModsOwnWhateverItsTitle)
{
    Scripts s;
    s.mod("A",
          "vorl.on('draw', function()\n"
          "  vorl.ui.window('Settings (F1)', function() vorl.ui.button('Quit game') end)\n"
          "  vorl.ui.window('##toast', function() vorl.ui.text('over the toast') end)\n"
          "  vorl.ui.window('Shared###one', function() vorl.ui.text('from A') end)\n"
          "end)");
    s.mod("B", "vorl.on('draw', function() vorl.ui.window('Shared###one', function() vorl.ui.text('from B') end) end)");
    s.start();
    frame();
    EXPECT_EQ(s.log("A").size(), 0u);
    EXPECT_EQ(s.log("B").size(), 0u);
    // The overlay's windows, named as it names them, are not there until it draws them.
    for (const char* overlays : {"Settings (F1)", "##toast", "Shared###one"})
        EXPECT_EQ(ImGui::FindWindowByName(overlays), nullptr) << overlays;
    const ImGuiWindow* menu_titled = imgui_test::window_titled("Settings (F1)");
    ASSERT_NE(menu_titled, nullptr);
    EXPECT_TRUE(menu_titled->Active);
    int shared = 0;
    for (const ImGuiWindow* window : ImGui::GetCurrentContext()->Windows)
        shared += imgui_test::shown_title(*window) == "Shared" && window->Active;
    EXPECT_EQ(shared, 2) << "each mod's window of that title is its own";
}

} // namespace

// A mod opens at most 100 windows of different titles in a run; a title already opened
// opens again.
TEST_F(VorlUi, AModOpensAHundredWindowsAtMost)
{
    Scripts s;
    s.mod("M", R"(vorl.on('draw', function()
  for i = 1, 100 do vorl.ui.window('N' .. i, function() end) end
  print(pcall(vorl.ui.window, 'N101', function() end))
  print(pcall(vorl.ui.window, 'N1', function() end))
end))");
    s.start();
    frame();
    const std::vector<std::string> log = s.log("M");
    ASSERT_EQ(log.size(), 2u);
    EXPECT_TRUE(has(log[0], "false ")) << log[0];
    EXPECT_TRUE(has(log[0], "too many windows (a mod has 100 at most)")) << log[0];
    EXPECT_EQ(log[1], "true");
}

namespace {

// What a mod draws in one event is counted: calls, text laid out and area covered. Past a
// bound the call is an error of the handler, said once, and what the host keeps stays
// within the bound.
TEST_F(VorlUi, WhatAModDrawsInAnEventIsBounded)
{
    const struct {
        const char* draw;
        const char* error; // empty: within every bound, no error
        int most_vertices;
    } cases[] = {
        {"for i = 1, 20000 do vorl.ui.draw_rect(0, 0, 1, 1, 0, 0, 0, 0.01) end", "16 times the window's area", 16 * 4},
        {"for i = 1, 40 do vorl.ui.draw_rect(-5, -5, 5, 5) end", "16 times the window's area", 16 * 4},
        {"for i = 1, 10000 do vorl.ui.draw_rect(0, 0, 0.001, 0.001) end", "more than 5000 times", 5000 * 4},
        {"local t = ('W'):rep(4000) for i = 1, 600 do vorl.ui.draw_text(0, 0, t) end",
         "more than 65536 bytes of text", 65536 * 4},
        {"local t = ('x\\n'):rep(2000) for i = 1, 600 do vorl.ui.draw_text(0, 0, t, 1, 1, 1, 0.1) end",
         "fill the screen's draw list", 3 << 14},
        {"for i = 1, 600 do vorl.ui.text(('y'):rep(4000)) end", "more than 65536 bytes of text", INT32_MAX},
        {"for i = 1, 15 do vorl.ui.draw_rect(0, 0, 1, 1, 0, 0, 0, 0.01) end\n"
         "for i = 1, 4000 do vorl.ui.draw_rect(0, 0, 0.001, 0.001) end\n"
         "for i = 1, 15 do vorl.ui.draw_text(0, 0, ('z'):rep(4000)) end",
         "", INT32_MAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.draw);
        Scripts s;
        s.mod("M", std::string("vorl.on('draw', function() vorl.ui.window('W', function() end)\n") + c.draw + " end)");
        s.start();
        for (int round = 0; round < 3; round++) {
            frame();
            EXPECT_LE(background().VtxBuffer.Size, c.most_vertices);
        }
        const std::vector<std::string> log = s.log("M");
        if (*c.error == '\0') {
            EXPECT_TRUE(log.empty()) << log[0];
            continue;
        }
        ASSERT_EQ(log.size(), 1u) << "said once";
        EXPECT_TRUE(has(log[0], "error (handler turned off)")) << log[0];
        EXPECT_TRUE(has(log[0], c.error)) << log[0];
    }
}

} // namespace
