// The log console window: every console line (the overlay's log text), an
// input line with Tab completion over the built-in, variable, object and
// string-table names, a command history on Up and Down, and the commands
// themselves (a built-in, a script or a built-in variable, with arguments).
#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "core/console.h"
#include "debug/debug_overlay.h"
#include "debug/overlay_windows.h"
#include "runner/game_file.h"
#include "value/builtin_registry.h"
#include "value/object_container.h"
#include "value/runtime_error.h"
#include "value/rvalue.h"
#include "value/shared_string.h"
#include "value/string_builder.h"
#include "vm/builtin_variables.h"
#include "world/object_table.h"

// ---- commands ----

int32_t LogConsole_SplitArguments(char* text, char** arguments, int32_t maximum) {
    // Splits in place: the arguments point into text, which must be writable and stay alive while
    // they are used. The line show "a b" c"d e" gives show, then a b without its quotes, then c"d
    // e" with them, as the quotes do not enclose the whole word.
    int32_t count = 0;
    char* p = text;
    while (*p) {
        while (*p && isspace(static_cast<unsigned char>(*p))) ++p;
        if (!*p) break;
        char* start = p;
        bool quoted = false;
        while (*p && (quoted || !isspace(static_cast<unsigned char>(*p)))) {
            // White space inside quotes does not end the word. A quote that is not closed runs to
            // the end of the text.
            if (*p == '"') quoted = !quoted;
            ++p;
        }
        char* end = p;
        // The separator becomes the terminator of this argument. At the end of the text p stays on
        // the zero, which ends the outer loop.
        if (*p) *p++ = 0;
        // An argument enclosed in quotes loses them.
        if (end - start >= 2 && start[0] == '"' && end[-1] == '"') {
            // The length test in the condition matters for a lone quote, which would otherwise
            // count as both its own opening and closing one. A pair of quotes with nothing between
            // them gives an empty argument.
            end[-1] = 0;
            ++start;
        }
        // Words beyond the maximum are still walked over but not stored, and the returned count is
        // capped to match.
        if (count < maximum) arguments[count] = start;
        ++count;
    }
    return std::min(count, maximum);
}

namespace {
// The order of the tests decides what a word means: global first, then an asset name, then true or
// false, then a number, and a string if nothing else fits. An asset's name therefore wins over the
// plain text.
void ParseArgument(RValue* out, const char* text) {
    double number = 0;
    if (!text) *out = RValue_MakeUndefined();
    else if (!strcmp(text, "global") && g_GlobalObject) {
        RValue global = RValue_MakeUndefined();
        global.obj = g_GlobalObject;
        global.kind = RVK_STRUCT;
        *out = RValue_MakeUndefined();
        RValue_Assign(out, &global);
    }
    else if (Asset_MakeRefFromName(text, out)) {
    } else if (!strcmp(text, "true") || !strcmp(text, "false")) *out = RValue_MakeBool(text[0] == 't');
    else if (VM_ParseReal(text, &number)) *out = RValue_MakeReal(number);
    else RValue_SetString(out, text);
}

// Returns its own copy of the text, so the callers can free the value afterwards.
std::string Text(const RValue& value) {
    if (RValue_Kind(&value) == RVK_STRING) {
        const char* s = SharedString_Text(value.str);
        return s ? s : "";
    }
    ValueText form(value, 256);
    return form.text();
}
}  // namespace

// A function wins over a built-in variable of the same name. Exceptions from the command are
// caught and turned into text, so they do not reach the window's drawing code. quiet silences the
// result, but not the message about an unknown command.
void LogConsole_Execute(int32_t count, char** arguments, bool quiet) {
    if (count < 1) return;
    int32_t id = -1;
    // A name whose id is 500000 or higher is not called from here and gets a second chance as a
    // built-in variable.
    const bool callable = Function_Lookup(arguments[0], &id) && (id < 500000);
    const int32_t variable = callable ? -1 : Variable_BuiltIn_Find(arguments[0]);
    if (!callable && variable < 0) {
        g_DebugConsole->Output("ERROR : unknown command \"%s\"\n", arguments[0]);
        return;
    }
    std::string text;
    if (!callable) {
        RValue value = RValue_MakeUndefined();
        const BuiltinVariable* v = Variable_BuiltIn_Get(variable);
        try {
            // The variable is only read, from the global object at index 0, and further arguments
            // are ignored. Without a getter the value stays undefined and is printed as such.
            if (v && v->getter) v->getter(g_GlobalObject, 0, &value);
            text = Text(value);
        } catch (...) {
            text = "ERROR : unhandled exception";
        }
        RValue_Free(&value);
        if (!quiet) g_DebugConsole->Output("%s\n", text.c_str());
        return;
    }
    int32_t executeId = -1;
    const BuiltinFunction* execute = Function_Lookup("script_execute", &executeId) ? Function_Get(executeId) : nullptr;
    std::vector<RValue> args(size_t(count), RValue_MakeUndefined());
    // Slot 0 holds the id, so one array serves both ways of calling. For a line of three words,
    // script_execute receives three values beginning with the id, while a direct call receives the
    // last two.
    args[0] = RValue_MakeReal(double(id));
    for (int32_t i = 1; i < count; ++i) ParseArgument(&args[size_t(i)], arguments[i]);
    RValue result = RValue_MakeUndefined();
    try {
        if (execute && execute->function) {
            execute->function(&result, g_GlobalObject, g_GlobalObject, count, args.data());
        } else if (const BuiltinFunction* f = Function_Get(id)) {
            f->function(&result, g_GlobalObject, g_GlobalObject, count - 1, args.data() + 1);
        }
        text = Text(result);
    } catch (const QBWFLException& e) {
        text = "ERROR : " + e.message + "\n";
        for (const std::string& line : e.stacktrace) text += line + "\n";
    } catch (...) {
        text = "ERROR : unhandled exception";
    }
    // Freed after the handlers, so that the values are released whether the call returned or
    // threw.
    RValue_Free(&result);
    for (RValue& a : args) RValue_Free(&a);
    if (!quiet) g_DebugConsole->Output("%s\n", text.c_str());
}

// ---- the window ----

namespace {
class WFLogWindow;
// Set by LogWindow_Create and cleared by the destructor, so the access functions at the end can
// tell whether a window exists.
WFLogWindow* s_logWindow = nullptr;

// Picking a candidate takes two steps. Enter or a click only stores its index in m_chosen, and the
// input callback later puts the text into the line, because ImGui keeps its own buffer while the
// field is active.
class WFLogWindow : public WFDebugWindow {
public:
    // The parentheses are needed: without them the return type and the leading colons would be
    // read as one qualified name.
    friend std::vector<std::string>(::LogWindow_Candidates)();
    friend std::string(::LogWindow_Input)();
    ~WFLogWindow() override { s_logWindow = nullptr; }
    WFLogWindow() : WFDebugWindow("Log", kOverlayLog) { m_input[0] = 0; }
    void Draw() override;

private:
    static int Callback(ImGuiInputTextCallbackData* data);
    int OnCallback(ImGuiInputTextCallbackData* data);
    void Recompute(ImGuiInputTextCallbackData* data);
    void Submit();
    void DrawPopup();
    static int32_t WordStart(const char* buffer, int32_t cursor);

    bool m_scrollToEnd = true;
    bool m_reclaimFocus = true;
    char m_input[1024];
    bool m_popupScroll = false;
    bool m_popupOpen = false;
    // Index of the candidate waiting to be inserted, or -1 for none. It is separate from
    // m_highlighted, which the arrow keys move without inserting anything.
    int32_t m_chosen = -1;
    int32_t m_highlighted = -1;
    int32_t m_lastPrefixLength = -1;
    std::string m_prefix;
    // Borrowed pointers into the function, variable, object and string tables; the window does not
    // own the names.
    std::vector<const char*> m_candidates;
    std::list<std::string> m_history;
    // Meaningful only while m_hasPosition is true. Appending to a std::list does not invalidate
    // it, which would not hold for a vector.
    std::list<std::string>::iterator m_position;
    bool m_hasPosition = false;
    ImVec2 m_popupPos, m_popupSize;
    bool m_focused = false;
};

// Finds where the word before the cursor begins. In foo(ba with the cursor at 6, it goes back to
// 4, just behind the bracket.
int32_t WFLogWindow::WordStart(const char* buffer, int32_t cursor) {
    int32_t start = cursor;
    while (start > 0) {
        const char c = buffer[start - 1];
        if (c == ' ' || c == '\t' || c == ',' || c == '(' || c == ';') break;
        --start;
    }
    return start;
}

void WFLogWindow::Recompute(ImGuiInputTextCallbackData* data) {
    const int32_t start = WordStart(data->Buf, data->CursorPos);
    const int32_t length = data->CursorPos - start;
    // A single character would match far too many names. The callback comes here on each frame
    // while the popup is open, so an unchanged length skips the scan of all tables.
    if (length <= 1 || length == m_lastPrefixLength) return;
    m_lastPrefixLength = length;
    m_prefix.assign(data->Buf + start, size_t(length));
    m_candidates.clear();
    const char* prefix = m_prefix.c_str();
    for (int32_t i = 0; i < Function_Count(); ++i) {
        const BuiltinFunction* f = Function_Get(i);
        // The prefix may occur anywhere in the name. Names with an @ as their first or second
        // character are kept out of the list.
        if (f && f->name && f->name[0] != '@' && f->name[1] != '@' && strstr(f->name, prefix))
            m_candidates.push_back(f->name);
    }
    for (int32_t i = 0; i < Variable_BuiltIn_Count(); ++i) {
        const BuiltinVariable* v = Variable_BuiltIn_Get(i);
        if (v && v->name && strstr(v->name, prefix)) m_candidates.push_back(v->name);
    }
    for (int32_t i = 0; i < Object_TableLength(); ++i) {
        const char* name = Object_GetName(i);
        if (name && strstr(name, prefix)) m_candidates.push_back(name);
    }
    uint32_t textLength = 0;
    for (int32_t i = 0;; ++i) {
        const char* s = GameFile_GetString(i, &textLength);
        if (!s) break;
        // Strings with a space, a line break or an @ are skipped, as most texts of a game are not
        // names that can be completed.
        if (!strstr(s, prefix) || strpbrk(s, " \r\n@")) continue;
        // The string table can repeat names already found in the tables above, so each string is
        // compared with the whole list before it is added.
        const bool known = std::any_of(m_candidates.begin(), m_candidates.end(),
                                       [&](const char* c) { return !strcmp(c, s); });
        if (!known) m_candidates.push_back(s);
    }
    const std::string p = m_prefix;
    // Names that begin with the prefix come first, then shorter ones, then alphabetical order. For
    // dr, draw comes before draw_text, and both come before the shorter xdr.
    std::sort(m_candidates.begin(), m_candidates.end(), [&](const char* a, const char* b) {
        const bool pa = !strncmp(a, p.c_str(), p.size()), pb = !strncmp(b, p.c_str(), p.size());
        if (pa != pb) return pa;
        const size_t la = strlen(a), lb = strlen(b);
        if (la != lb) return la < lb;
        return strcmp(a, b) < 0;
    });
    if (!m_candidates.empty()) {
        m_popupOpen = true;
        // The best match is highlighted at once, so Enter can accept it without an arrow key.
        m_highlighted = 0;
        m_reclaimFocus = true;
    }
}

// ImGui takes a plain function pointer, so the window travels in UserData and is recovered here.
int WFLogWindow::Callback(ImGuiInputTextCallbackData* data) {
    return static_cast<WFLogWindow*>(data->UserData)->OnCallback(data);
}

int WFLogWindow::OnCallback(ImGuiInputTextCallbackData* data) {
    switch (data->EventFlag) {
    case ImGuiInputTextFlags_CallbackAlways:
        if (!m_popupOpen) break;
        // While the popup is open and nothing is chosen, the list follows what is being typed.
        if (m_chosen == -1) {
            Recompute(data);
        } else if (m_chosen < int32_t(m_candidates.size())) {
            const int32_t start = WordStart(data->Buf, data->CursorPos);
            // Replaces only the word before the cursor. Deleting moves the cursor back to the
            // start of the word, which is where the insertion then takes place.
            data->DeleteChars(start, data->CursorPos - start);
            data->InsertChars(data->CursorPos, m_candidates[size_t(m_chosen)]);
            m_popupOpen = false;
            m_chosen = m_highlighted = -1;
        }
        break;
    case ImGuiInputTextFlags_CallbackCompletion: Recompute(data); break;
    case ImGuiInputTextFlags_CallbackHistory:
        if (m_popupOpen) {
            const int32_t n = int32_t(m_candidates.size());
            if (n == 0) break;
            // Both directions wrap around. With three candidates, Down from 2 goes to 0 and Up
            // from 0 goes to 2.
            if (data->EventKey == ImGuiKey_DownArrow) m_highlighted = (m_highlighted + 1) % n;
            else m_highlighted = (m_highlighted <= 0 ? n : m_highlighted) - 1;
            m_popupScroll = true;
            break;
        }
        if (m_history.empty()) break;
        if (!m_hasPosition) {
            // The first press, with either key, recalls the newest line.
            m_position = std::prev(m_history.end());
            m_hasPosition = true;
        } else if (data->EventKey == ImGuiKey_DownArrow) {
            if (++m_position == m_history.end()) m_position = m_history.begin();
        } else {
            // Stepping up from the oldest line goes to the newest: the iterator is moved to the
            // end first, since it must not be decremented at the beginning.
            if (m_position == m_history.begin()) m_position = m_history.end();
            --m_position;
        }
        data->DeleteChars(0, data->BufTextLen);
        data->InsertChars(0, m_position->c_str());
        break;
    default: break;
    }
    return 0;
}

void WFLogWindow::Submit() {
    m_scrollToEnd = true;
    std::string line = m_input;
    // Splitting writes zeros into its text, so it works on a copy, and line stays whole for the
    // history and the echo. The arguments point into scratch, which must live until the command
    // has run.
    std::vector<char> scratch(line.begin(), line.end());
    scratch.push_back(0);
    char* arguments[256];
    const int32_t count = LogConsole_SplitArguments(scratch.data(), arguments, 256);
    if (count > 0) {
        // A line of nothing but white space gives no arguments and is neither remembered nor
        // echoed.
        m_history.push_back(line);
        g_DebugConsole->Output(">%s\n", line.c_str());
        LogConsole_Execute(count, arguments, false);
    }
}

// A window of its own, placed by Draw beneath the input line. It does not take the focus on
// appearing, so typing continues in the input field.
void WFLogWindow::DrawPopup() {
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    ImGui::SetNextWindowPos(m_popupPos, ImGuiCond_Always);
    ImGui::SetNextWindowSize(m_popupSize, ImGuiCond_Always);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                   ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                                   ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoFocusOnAppearing |
                                   ImGuiWindowFlags_HorizontalScrollbar;
    ImGui::Begin("input_popup", nullptr, flags);
    ImGui::PushAllowKeyboardFocus(false);
    for (int32_t i = 0; i < int32_t(m_candidates.size()); ++i) {
        const bool selected = i == m_highlighted;
        if (ImGui::Selectable(m_candidates[size_t(i)], selected)) m_chosen = i;
        // Scrolls only after an arrow key has moved the highlight; otherwise the user could not
        // scroll the list by hand.
        if (selected && m_popupScroll) {
            ImGui::SetScrollHereY(0.5f);
            m_popupScroll = false;
        }
    }
    ImGui::PopAllowKeyboardFocus();
    const bool popupFocused = ImGui::IsWindowFocused();
    ImGui::End();
    ImGui::PopStyleVar();
    // Closes once the focus is in neither window. Testing the popup as well keeps a click on a
    // candidate from closing it before the choice is used.
    if (!m_focused && !popupFocused) m_popupOpen = false;
}

void WFLogWindow::Draw() {
    ImGui::SetNextWindowSize(ImVec2(500, 400), ImGuiCond_FirstUseEver);
    const bool visible = ImGui::Begin("console", &open);
    if (visible) {
        const ImGuiStyle& style = ImGui::GetStyle();
        // Height kept free below the log for the separator and the input line; the child window
        // takes it as a negative height, meaning all but this much.
        const float footer = style.ItemSpacing.y + ImGui::GetFrameHeightWithSpacing();
        ImGui::BeginChild("scrolling", ImVec2(0, -footer), false, ImGuiWindowFlags_HorizontalScrollbar);
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 1));
        {
            // Held only while the text is read: a command run below writes
            // to a console, whose hook takes the same lock.
            DebugLogLock lock;
            size_t length = 0;
            const char* text = DebugLog_TextLocked(&length);
            ImGui::TextUnformatted(text, text + length);
        }
        if (m_scrollToEnd) ImGui::SetScrollHereY(1.0f);
        ImGui::PopStyleVar();
        ImGui::EndChild();
        ImGui::Separator();
        if (ImGui::IsWindowAppearing() || m_reclaimFocus) {
            ImGui::SetKeyboardFocusHere();
            m_reclaimFocus = false;
        }
        ImGuiInputTextFlags flags = ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackCompletion |
                                    ImGuiInputTextFlags_CallbackHistory | ImGuiInputTextFlags_CallbackAlways;
        if (m_popupOpen) flags |= ImGuiInputTextFlags_AlwaysOverwrite;
        ImGui::PushItemWidth(ImGui::GetWindowWidth() - 12 * style.ItemSpacing.x);
        const bool entered = ImGui::InputText("##Console", m_input, sizeof m_input, flags, Callback, this);
        ImGui::PopItemWidth();
        // Must be read directly after the input field, because ImGui reports the rectangle of the
        // last item submitted.
        const ImVec2 lineMin = ImGui::GetItemRectMin(), lineMax = ImGui::GetItemRectMax();
        if (entered) {
            // With the popup open, Enter accepts the highlighted candidate and does not run the
            // line.
            if (m_popupOpen) {
                m_chosen = m_highlighted;
            } else {
                // Runs before the line is cleared, as it reads m_input.
                Submit();
                m_reclaimFocus = true;
                m_input[0] = 0;
                m_hasPosition = false;
                m_popupOpen = false;
                m_highlighted = -1;
            }
        }
        // The offset -1 means the item before this one, the input field. It has to be active for
        // the callback that inserts the choice to run.
        if (m_chosen != -1) ImGui::SetKeyboardFocusHere(-1);
        // Gives the focus back to the input line when nothing is active, but not in a frame with a
        // mouse click, which would take the click away from the buttons.
        if (ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) && !ImGui::IsAnyItemActive() &&
            !ImGui::IsMouseClicked(0)) {
            if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), true)) {
                m_popupOpen = false;
                m_chosen = m_highlighted = -1;
                m_input[0] = 0;
            }
            ImGui::SetKeyboardFocusHere(-1);
        }
        m_popupPos = ImVec2(lineMin.x, lineMax.y);
        m_popupSize = ImVec2(lineMax.x - lineMin.x - 60, 4 * ImGui::GetFrameHeightWithSpacing());
        ImGui::SameLine();
        if (ImGui::Button("Clear")) DebugLog_Clear();
        ImGui::SameLine();
        if (ImGui::Button("Copy")) ImGui::SetClipboardText(DebugLog_Text().c_str());
    }
    StoreCollapsed();
    // Read before End, while this window is still the current one, and used by DrawPopup in the
    // same frame.
    m_focused = ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows);
    // ImGui requires End even when Begin returned false, so it stands outside the visible branch.
    // The popup follows it, as it is a window beside this one and not inside it.
    ImGui::End();
    if (m_popupOpen && visible) DrawPopup();
}
}  // namespace

WFDebugWindow* LogWindow_Create() { return s_logWindow = new WFLogWindow; }

// Copies the names into strings, so the result stays usable when the window recomputes its list or
// is destroyed. Without a window the list is empty.
std::vector<std::string> LogWindow_Candidates() {
    if (!s_logWindow) return {};
    return std::vector<std::string>(s_logWindow->m_candidates.begin(), s_logWindow->m_candidates.end());
}

std::string LogWindow_Input() { return s_logWindow ? s_logWindow->m_input : ""; }
