/*
 * Turns a plug-in action's manifest into a child process, runs it and makes readable text of its
 * output. Building the command finds the program, fills in the arguments and passes the selection
 * either in them or as JSON on standard input. The raw run adds the time limit and keeps the
 * streams as bytes; the text run on top of it decodes them, joins them and cuts the result to
 * size. Menu overrides and the working folder's fallback are separate steps that a caller takes
 * beforehand. Nothing is remembered between calls: environment variables and files are looked up
 * each time.
 */
#include "plugins/action_run.h"

#include <winsock2.h>
#include <windows.h>

#include "base/cmd_template.h"
#include "base/paths.h"
#include "base/text.h"
#include "base/text_codecs.h"
#include "base/utf8_walk.h"
#include "fs/paths.h"
#include "plugins/plugin_json.h"
#include "plugins/plugin_paths.h"

namespace tarvok {

// Lays the first menu entry with this key over a copy of the manifest; an empty or unknown key
// gives the manifest unchanged. Empty texts and sizes or timeouts of zero or less mean "not
// given", so an entry can't blank a field. The switches are tested for presence instead, so an
// entry can turn one off with an explicit false.
ActionManifest applyActionMenu(const std::string& key, const ActionManifest& m) {
    const std::string k = trim(key);
    ActionManifest out = m;
    if (k.empty()) return out;
    for (const ActionMenu& e : m.menus) {
        if (e.key != k) continue;
        auto text = [](std::string& into, const std::string& v) {
            if (!v.empty()) into = v;
        };
        text(out.label, e.label);
        text(out.target, e.target);
        text(out.ext, e.ext);
        text(out.iconType, e.iconType);
        text(out.icon, e.icon);
        text(out.input, e.input);
        text(out.ui, e.ui);
        text(out.uiMode, e.uiMode);
        if (!e.args.empty()) out.args = e.args;
        if (e.chrome) out.chrome = *e.chrome;
        if (e.frameless) out.frameless = *e.frameless;
        if (e.fileDrop) out.fileDrop = *e.fileDrop;
        if (e.alwaysOnTop) out.alwaysOnTop = *e.alwaysOnTop;
        if (e.toggleHotkey) out.toggleHotkey = *e.toggleHotkey;
        if (e.width > 0) out.width = e.width;
        if (e.height > 0) out.height = e.height;
        if (e.timeout > 0) out.timeout = e.timeout;
        break;
    }
    return out;
}

// Puts the selected file's name, without its last extension, in place of "%name%"; several files
// share one fixed wording. With no files the label comes back with the placeholder still in it.
std::string actionMenuLabelText(const std::string& label, const std::vector<std::string>& files) {
    if (label.find("%name%") == std::string::npos || files.empty()) return label;
    std::string name = "各自同名目录";
    if (files.size() == 1) {
        name = baseName(files.front());
        const size_t dot = name.rfind('.');
        // "a.tar.gz" becomes "a.tar", while ".gitignore" keeps its name because its only dot comes
        // first.
        if (dot != std::string::npos && dot > 0) name.erase(dot);
    }
    // Display cells: a character at U+1100 or above counts two.
    size_t cells = 0, i = 0, cutAt = std::string::npos;
    while (i < name.size()) {
        const size_t at = i;
        char32_t cp = 0;
        if (!nextUtf8(name, i, cp)) cp = 0xFFFD;
        cells += cp >= 0x1100 ? 2 : 1;
        // `at` is where the first character that no longer fits begins, so the cut can't split
        // one. Twenty Chinese characters fill the 40 cells exactly; a twenty-first is replaced by
        // the ellipsis.
        if (cells > 40) {
            cutAt = at;
            break;
        }
    }
    if (cutAt != std::string::npos) name = name.substr(0, cutAt) + "…";
    std::string out;
    // The search moves through the label only, so a file whose own name contains "%name%" is not
    // expanded again.
    size_t start = 0;
    for (size_t pos; (pos = label.find("%name%", start)) != std::string::npos; start = pos + 6)
        out += label.substr(start, pos - start) + name;
    return out + label.substr(start);
}

// Tries the given folder, then the first file's folder, then the home folder, which also replaces
// a folder that doesn't exist. Without a known home folder the result may still be empty or
// missing.
std::string normalizeActionCwd(const std::string& cwd, const std::vector<std::string>& files) {
    std::string dir = cwd;
    if (dir.empty() && !files.empty()) dir = parentDir(files.front());
    auto home = homeFolder();
    if (dir.empty() && home) dir = *home;
    if (!isDirectory(dir) && home) dir = *home;
    return dir;
}

namespace {

// The cast matters: std::isalnum is undefined for negative values, which bytes above 0x7F become
// where char is signed.
bool shellNameChar(char c) { return c == '_' || std::isalnum(static_cast<unsigned char>(c)); }
bool shellSpecialChar(char c) { return std::string_view("*#$@!?-0123456789").find(c) != std::string_view::npos; }

std::string envValue(const std::string& name) { return envVar(name.c_str()).value_or(std::string()); }

// $NAME and ${NAME} as the shell reads them; a "$" followed by no name stays, bad "${" forms are dropped.
std::string expandDollar(std::string_view s) {
    std::string out;
    for (size_t j = 0; j < s.size(); ++j) {
        if (s[j] != '$' || j + 1 >= s.size()) {
            out.push_back(s[j]);
            continue;
        }
        std::string_view rest = s.substr(j + 1);
        std::string name;
        // Counts the characters consumed after the "$"; the loop's own step passes the "$" itself.
        // For "${HOME}x" it is 6, so copying goes on at "x".
        size_t width = 0;
        if (rest[0] == '{') {
            if (rest.size() > 2 && shellSpecialChar(rest[1]) && rest[2] == '}') {
                name = rest.substr(1, 1), width = 3;
            } else {
                const size_t close = rest.find('}');
                // Without a closing brace only "${" goes, and "${abc" leaves "abc"; "${}"
                // disappears whole. Between braces any characters form the name, so
                // "${ProgramFiles(x86)}" works where the form without braces would stop at the
                // parenthesis.
                width = close == std::string_view::npos ? 1 : close + 1;
                if (close != std::string_view::npos && close > 1) name = rest.substr(1, close - 1);
                else width = close == 1 ? 2 : 1;
            }
        } else if (shellSpecialChar(rest[0])) {
            // One character is the whole name here: "$12" looks up the variable "1" and then
            // copies the "2".
            name = rest.substr(0, 1), width = 1;
        } else {
            while (width < rest.size() && shellNameChar(rest[width])) ++width;
            name = rest.substr(0, width);
        }
        // An unset variable adds nothing but its reference is still consumed. With a width of 0,
        // as in "$/", the "$" is kept and the "/" is copied by the next pass.
        if (!name.empty()) out += envValue(name);
        else if (width == 0) out.push_back('$');
        j += width;
    }
    return out;
}

// %NAME% replaced where NAME is set; anything else stays as written.
std::string expandPercent(std::string_view s) {
    std::string out;
    size_t i = 0;
    while (i < s.size()) {
        // A name has to begin with a letter or an underscore, so a text such as "%20" is left
        // alone.
        if (s[i] == '%' && i + 1 < s.size() && (std::isalpha(static_cast<unsigned char>(s[i + 1])) || s[i + 1] == '_')) {
            size_t k = i + 1;
            while (k < s.size() && (shellNameChar(s[k]) || s[k] == '(' || s[k] == ')')) ++k;
            if (k < s.size() && s[k] == '%') {
                const std::string name(s.substr(i + 1, k - i - 1));
                if (auto v = envVar(name.c_str())) {
                    out += *v;
                    i = k + 1;
                    continue;
                }
            }
        }
        // After a failed reference only the "%" is copied, so its closing "%" can still open
        // another: with NOPE unset, "%NOPE%TEMP%" gives "%NOPE" followed by the value of TEMP.
        out.push_back(s[i++]);
    }
    return out;
}


}  // namespace

// Gives a cleaned path: an absolute one as it stands after expansion, any other below `pluginDir`.
// A blank path gives an empty string, which manifestPathExists refuses. "%" references are
// expanded after "$" ones, so those inside a "$" variable's value are expanded too.
std::string resolveManifestPath(const std::string& pluginDir, const std::string& path) {
    const std::string p = trim(path);
    if (p.empty()) return {};
    // The folder goes in after the references are expanded, so a "$" or "%" in its own name stays.
    std::string expanded;
    size_t start = 0;
    for (size_t pos; (pos = p.find("%plugin%", start)) != std::string::npos; start = pos + 8)
        expanded += expandPercent(expandDollar(p.substr(start, pos - start))) + pluginDir;
    expanded += expandPercent(expandDollar(std::string_view(p).substr(start)));
    if (isAbsoluteManifestPath(expanded)) return cleanPath(expanded);
    for (char& c : expanded)
        if (c == '/') c = '\\';
    return cleanPath(joinPath(pluginDir, expanded));
}

bool manifestPathExists(const std::string& path) {
    if (path.empty()) return false;
    const DWORD a = GetFileAttributesW(toWide(path).c_str());
    // Folders don't count, since a program has to be a file. Whether the file can be run is not
    // checked.
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

std::string lookPathNoCwd(const std::string& name, ExeLookup lookup) {
    if (name.empty() || name == "." || name == "\\") return {};
    std::vector<std::string> candidates;
    const std::string base = baseName(name);
    // A name with a dot after its first character is tried as written; "tool" is tried as
    // "tool.exe" and then "tool.com".
    if (base.find('.') != std::string::npos && base.rfind('.') > 0) candidates.push_back(name);
    else candidates = {name + ".exe", name + ".com"};
    const std::string path = envVar("PATH").value_or(std::string());
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(';', start);
        if (end == std::string::npos) end = path.size();
        const std::string dir = trim(std::string_view(path).substr(start, end - start));
        start = end + 1;
        // Only absolute folders: a relative entry would mean the folder the program happens to run in.
        if (dir.empty() || !isAbsoluteManifestPath(dir)) continue;
        if (lookup == ExeLookup::LocalOnly && isNetworkPath(dir)) continue;
        // All candidates are tried in one folder before the next, so a "tool.com" in an earlier
        // PATH folder wins over a "tool.exe" in a later one.
        for (const auto& c : candidates) {
            const std::string full = joinPath(dir, c);
            if (manifestPathExists(full)) return full;
        }
    }
    return {};
}

// Tries the plug-in's own path, the shared "_host" folder for a relative command, the manifest's
// fallbacks, and last the bare file name along PATH. When nothing is found it still returns the
// first path, so a non-empty result doesn't prove that the program exists; only a network path
// under LocalOnly gives an empty string instead.
std::string resolveActionExe(const ActionManifest& m, const std::string& builtinRoot, ExeLookup lookup) {
    // A network candidate is not even looked at when only this machine counts.
    auto usable = [&](const std::string& p) {
        return !(lookup == ExeLookup::LocalOnly && isNetworkPath(p)) && manifestPathExists(p);
    };
    const std::string first = resolveManifestPath(m.dir, m.cmd);
    if (usable(first)) return first;
    const std::string cmd = trim(m.cmd);
    if (!isAbsoluteManifestPath(cmd) && !builtinRoot.empty()) {
        // Passing the shared folder as the plug-in folder also makes "%plugin%" in the command
        // stand for it during this attempt.
        const std::string shared = resolveManifestPath(joinPath(builtinRoot, "_host"), m.cmd);
        if (usable(shared)) return shared;
    }
    for (const auto& f : m.cmdFallbacks) {
        const std::string p = resolveManifestPath(m.dir, f);
        if (usable(p)) return p;
    }
    // Only the file name is searched for: "bin/tool.exe" becomes "tool.exe".
    std::string last = cmd;
    for (char& c : last)
        if (c == '/') c = '\\';
    const size_t cut = last.find_last_of('\\');
    if (cut != std::string::npos) last.erase(0, cut + 1);
    if (std::string found = lookPathNoCwd(last, lookup); !found.empty()) return found;
    return lookup == ExeLookup::LocalOnly && isNetworkPath(first) ? std::string() : first;
}

std::vector<std::string> expandActionArgs(const std::vector<std::string>& tmpl, const std::string& cwd,
                                          const std::string& cwd2, const std::string& text,
                                          const std::vector<std::string>& files, const std::string& pluginDir) {
    // The number is an index into `values`, so "%dir%" and "%dir1%" are the same folder. No name
    // is the beginning of another, so their order here doesn't matter.
    static constexpr std::pair<std::string_view, int> kPlaces[] = {
        {"%dir%", 0}, {"%dir1%", 0}, {"%dir2%", 1}, {"%text%", 2}, {"%plugin%", 3}};
    const std::string* values[] = {&cwd, &cwd2, &text, &pluginDir};
    std::vector<std::string> out;
    for (const std::string& e : tmpl) {
        // Only an element that is exactly "%files%" spreads into one argument per file, and into
        // none for an empty selection. Inside a longer element it stays as text.
        if (e == "%files%") {
            out.insert(out.end(), files.begin(), files.end());
            continue;
        }
        std::string arg;
        size_t i = 0;
        while (i < e.size()) {
            bool placed = false;
            if (e[i] == '%') {
                for (const auto& [name, which] : kPlaces) {
                    if (std::string_view(e).substr(i).starts_with(name)) {
                        // The value goes straight to the output and the scan goes on in the
                        // template, so selected text that contains "%dir%" is passed on literally.
                        arg += *values[which];
                        i += name.size();
                        placed = true;
                        break;
                    }
                }
            }
            if (!placed) arg.push_back(e[i++]);
        }
        out.push_back(std::move(arg));
    }
    return out;
}

// Prepares the child without starting it. The time limit is left for the caller to set, as
// runActionProcessRaw does.
Result<CapturedChild> buildActionCmd(const ActionRunInput& in, const ActionManifest& m, const std::string& builtinRoot) {
    const std::string exe = resolveActionExe(m, builtinRoot);
    const std::vector<std::string> tmpl = m.args.value_or(std::vector<std::string>{});
    std::vector<std::string> args;
    std::string input;
    if (iequalsAscii(m.input, "argv")) {
        args = expandActionArgs(tmpl, in.cwd, in.cwd2, in.text, in.files.value_or(std::vector<std::string>{}), m.dir);
    } else {
        // Only "%plugin%" stands for something in this form: the selection goes on standard input.
        for (const std::string& e : tmpl) {
            std::string a;
            size_t start = 0;
            for (size_t pos; (pos = e.find("%plugin%", start)) != std::string::npos; start = pos + 8)
                a += e.substr(start, pos - start) + m.dir;
            args.push_back(a + e.substr(start));
        }
        nlohmann::ordered_json line;
        line["cwd"] = in.cwd;
        line["cwd2"] = in.cwd2;
        // A missing file list is sent as null, which the program can tell from an empty list, sent
        // as [].
        line["files"] = in.files ? nlohmann::ordered_json(*in.files) : nlohmann::ordered_json(nullptr);
        line["text"] = in.text;
        input = pluginJsonText(line) + "\n";
    }
    // Added last in both forms and exactly as given: placeholders in them are not replaced.
    args.insert(args.end(), in.extraArgs.begin(), in.extraArgs.end());
    auto cmd = commandFromArgList(exe, args);
    if (!cmd) return std::unexpected(cmd.error());
    CapturedChild child;
    child.application = cmd->application;
    child.commandLine = cmd->commandLine;
    child.env = cmd->env;
    // Taken as given; a caller that needs the fallback to an existing folder applies
    // normalizeActionCwd first.
    child.workDir = in.cwd;
    child.input = std::move(input);
    child.outputCap = kActionOutputMax;
    return child;
}

std::string decodeActionOutput(const std::string& bytes, const std::string& encoding) {
    const bool gbk = iequalsAscii(encoding, "gbk");
    // For declared "gbk" the UTF-8 test is skipped, because GBK text can pass it by chance: the
    // bytes C2 A9 are one character in either encoding. Other output that isn't valid UTF-8 is
    // tried as GB18030, which includes GBK, and if that fails its bytes are made valid UTF-8.
    if (!gbk && isValidUtf8(bytes)) return bytes;
    auto decoded = decodeGb18030(bytes);
    return toValidUtf8(decoded ? *decoded : bytes);
}

std::chrono::seconds actionTimeLimit(const ActionManifest& m) {
    return std::chrono::seconds(m.timeout > 0 ? m.timeout : 30);
}

// Reports failures in `error`. When the child could not be built or started the rest stays at its
// defaults; after a timeout the output collected until then is there as well.
RawActionRun runActionProcessRaw(const ActionRunInput& in, const ActionManifest& m, const std::string& builtinRoot,
                                 std::chrono::seconds limit) {
    RawActionRun raw;
    auto child = buildActionCmd(in, m, builtinRoot);
    if (!child) {
        raw.error = Error::wrap("启动失败：" + child.error().message(), child.error());
        return raw;
    }
    child->limit = limit;
    auto run = runCaptured(*child);
    if (!run) {
        raw.error = Error::wrap("启动失败：" + run.error().message(), run.error());
        return raw;
    }
    raw.out = std::move(run->out);
    raw.err = std::move(run->err);
    raw.cut = run->outCut || run->errCut;
    raw.exitCode = run->exitCode;
    if (run->timedOut) raw.error = Error("执行超时（" + std::to_string(limit.count()) + " 秒）已终止");
    return raw;
}

namespace {

// Drops a UTF-8 sequence cut off at the end (a stream that went past its cap ends anywhere).
void dropCutTail(std::string& s) {
    // The number of continuation bytes at the end, at most three, as a sequence has no more than
    // that after its lead byte.
    size_t back = 0;
    while (back < 3 && back < s.size() && (static_cast<unsigned char>(s[s.size() - 1 - back]) & 0xC0) == 0x80) ++back;
    if (back < s.size()) {
        const unsigned char lead = static_cast<unsigned char>(s[s.size() - 1 - back]);
        const size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        // Ending in E4 BD, `back` is 1 and the lead asks for 3 bytes, so both go; ending in E4 BD
        // A0 it has all 3 and stays.
        if (need > back + 1) s.resize(s.size() - 1 - back);
    }
}

// The first `max` bytes, ending at a character boundary.
std::string cutToBytes(const std::string& s, size_t max) {
    if (s.size() <= max) return s;
    // `end` is the first byte left out. If it continues a character, the cut moves back to that
    // character's start: six bytes of two Chinese characters with a `max` of 4 are cut to 3.
    size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    return s.substr(0, end);
}

}  // namespace

// Gives the output as text, or the error alone, in which case output collected before a timeout is
// dropped. The exit code is not looked at here: a program that ends with a failure code still
// gives its text.
Result<std::string> runActionProcess(const ActionRunInput& in, const ActionManifest& m, const std::string& builtinRoot,
                                     std::chrono::seconds limit) {
    RawActionRun raw = runActionProcessRaw(in, m, builtinRoot, limit);
    if (raw.error) return fail(*raw.error);
    // Has to come before decoding: one half character at the end would fail the UTF-8 test and
    // send the whole text through the GB18030 decoder.
    if (raw.cut) {
        dropCutTail(raw.out);
        dropCutTail(raw.err);
    }
    std::string result = decodeActionOutput(raw.out, m.encoding);
    if (!trimView(raw.err).empty()) result += "\n--- stderr ---\n" + decodeActionOutput(raw.err, m.encoding);
    // Each stream has its own cap, so the two together with the separator can exceed the limit,
    // and decoding can lengthen them. The note comes after the cut, so the result may be longer
    // than the limit by that much.
    if (raw.cut || result.size() > kActionOutputMax) result = cutToBytes(result, kActionOutputMax) + "\n" + kOutputCutNote;
    return result;
}

}  // namespace tarvok
