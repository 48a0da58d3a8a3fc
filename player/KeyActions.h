#pragma once
// The player's keys and mouse actions, in the order the key list over the
// picture shows them, with the same list in English for the manual page and
// the README. Plain data: the tool's manual page reads it without the
// player's widgets.

namespace capsule {

struct KeyAction {
    const char* keys;         // as the player shows them ("空格, 单击画面")
    const char* what;         // what they do, as the player says it
    const char* english;      // the keys for the manual ("Space, click the picture")
    const char* englishWhat;  // what they do, for the manual
};

inline constexpr KeyAction kPlayerKeys[] = {
    {"空格, 单击画面", "暂停 / 继续", "Space, click the picture", "pause / resume"},
    {"← →", "后退 / 前进 5 秒", "Left, Right", "5 seconds back / on"},
    {"↓ ↑", "后退 / 前进 60 秒", "Down, Up", "60 seconds back / on"},
    {", .", "前一帧 / 后一帧", ", (comma), . (period)", "one frame back / on (pauses)"},
    {"0 – 9", "跳到 0% – 90%", "0 to 9", "to 0 % to 90 % of the section"},
    {"Home", "从头", "Home", "the start of the recording"},
    {"PgUp PgDn", "上一节 / 下一节", "Page Up, Page Down", "the section before / after"},
    {"O Tab, 移动鼠标", "进度条", "O, Tab, moving the pointer", "the seek bar over the picture"},
    {"单击 / 拖动进度条", "跳到那一帧", "click or drag on the seek bar", "that exact frame"},
    {"[ ]", "慢一些 / 快一些", "[ ]", "slower / faster (0.25 to 4 times)"},
    {"Backspace", "原速", "Backspace", "normal speed"},
    {"M", "静音", "M", "mute / sound"},
    {"F, 双击画面", "全屏幕", "F, double-click the picture", "full screen on / off"},
    {"T", "显示时间", "T", "the time on the picture"},
    {"I", "跳过空闲", "I", "skip idle stretches"},
    {"C", "控制窗体", "C", "the control window"},
    {"S", "保存画面", "S", "save the picture as PNG in ~/Pictures"},
    {"Ctrl+F", "查找屏幕文字", "Ctrl+F", "find words on screen"},
    {"F3 Shift+F3", "下一处 / 上一处", "F3, Shift+F3", "the next / previous place found"},
    {"? F1", "按键一览", "?, F1", "this list of keys"},
    {"右键", "菜单", "right click", "the menu"},
    {"拖动画面", "选取文字 (暂停时)", "drag on the paused picture", "choose the words read there"},
    {"Shift+双击 / 三击", "选取一词 / 一行", "Shift+double-click, Shift+triple-click the paused picture",
     "choose a word / its line"},
    {"Ctrl+C", "复制", "Ctrl+C", "copy the chosen words (in the find field: the chosen place's line)"},
    {"Esc", "关闭提示 / 退出", "Escape", "let the chosen words go, close the list, the find field or the seek bar; else quit"},
    {"Q", "退出", "Q", "quit (the place is remembered)"},
    {"Shift+Q", "退出并记住位置", "Shift+Q", "quit and remember the place, also after --no-resume"},
};

}  // namespace capsule
