/*
 * Holds the option, command, footnote and exit status texts as constant tables and renders them as
 * plain terminal help or as roff. HelpText walks the command table three times, for usage lines,
 * summaries and option lists, while CommandHelpText renders a single entry. ManualPage walks the
 * same tables and adds the keys from kPlayerKeys. Plain paragraphs go through Wrapped, which
 * breaks them into lines, and roff text goes through Roff, which escapes it, so the tables hold
 * neither line breaks nor markup. Calls need no order, as each builds a new string.
 */
#include "app/tool/Help.h"
#include "player/KeyActions.h"

#include <cstdio>
#include <cstring>

namespace capsule {

namespace {

// Flags here and in the tables below should stay within 22 characters, the width HelpText and
// CommandHelpText pad them to; --skip-idle[=SECONDS] takes 21. The list of speeds is written out
// again in kExportOptions, so a change to one belongs in both.
constexpr OptionHelp kPlayOptions[] = {
    {"--speed S", "plays at S times the recorded pace, the sound's pitch kept: 0.25, 0.5, 0.75, 1, 1.25, 1.5, 1.75, "
                  "2, 2.5, 3 or 4 ([ and ] change it while playing)"},
    {"--no-resume", "starts from the beginning even where Shift+Q (\"exit and remember the place\") left this "
                    "recording, and keeps that place for a later run; playfromto(a,b) always starts at a"},
    {"--skip-idle[=SECONDS]", "shortens every idle stretch (nothing changes or moves, no click, the sound under -45 "
                              "dBFS) to SECONDS (default 2), pictures and sound alike (I turns it on and off)"},
    {"--cache-mb N", "keeps at most N MB of decoded frames for seeking and stepping back (default 256)"},
};
// Info hands WriteText an empty name when -o is absent, which is what makes standard output the
// default named here.
constexpr OptionHelp kInfoOptions[] = {
    {"--json", "one JSON object instead of text"},
    {"-o OUT", "the text to the file OUT (- for standard output, the default)"},
};
// --frame and -o name no default because the synopsis in kCommands shows them without brackets, as
// options that must be given.
constexpr OptionHelp kFrameOptions[] = {
    {"--section S", "the section (default 0)"},
    {"--frame N", "the frame, from 0"},
    {"-o OUT.png", "the PNG file (- for standard output)"},
};
// Frames takes -o as a folder or as a file depending on --crc. Without --crc it must be given, or
// Frames throws CommandLineError; with --crc an empty name is turned into "-".
constexpr OptionHelp kFramesOptions[] = {
    {"--section S", "the section (default 0)"},
    {"-o DIR", "a new or empty folder for the PNG files; with --crc, a file for the lines (- for standard output)"},
    {"--crc", "one line per frame instead of pictures: the frame number, a comma and the CRC-32 of its pixels "
              "(32-bit B,G,R,A bytes, rows top-down) in 8 hexadecimal digits"},
};
constexpr OptionHelp kAudioOptions[] = {
    {"--section S", "the section (default 0)"},
    {"-o OUT.wav", "the WAV file (- for standard output)"},
};
constexpr OptionHelp kVerifyOptions[] = {
    {"--json", "one JSON object instead of text"},
};
constexpr OptionHelp kPackOptions[] = {
    {"-o OUT", "the recording to write"},
    {"--wav FILE", "the sound track (a WAV file); a video's own sound is used without it"},
    {"--manifest FILE", "JSON: frame interval, cursor track, clicks, caption, title, settings"},
    {"--coding 0|1|2", "the image coding: 0 JPEG, 1 run-length, 2 compressed run-length (the default)"},
    {"--sound-coding 1|2|3", "the sound coding: 1 stored, 2 zlib chunks, 3 Huffman"},
    {"--player PATH", "a player program put in front, so that the recording plays itself"},
};
constexpr OptionHelp kJoinOptions[] = {
    {"-o OUT", "the file to write"},
    {"--names A,B,...", "the sections' names, one per section"},
    {"--player PATH", "a player program put in front, so that the file plays itself"},
};
constexpr OptionHelp kSplitOptions[] = {
    {"-o DIR", "a new or empty folder"},
    {"--player PATH", "a player program put in front of each, so that each plays itself"},
};
// The second number of a range is exclusive: --range 10,20 means the ten frames 10 to 19, just as
// playfromto(a,b) stops at b-1. The % signs in DIR/%06d.png and W:H|P% need no doubling, because
// flags and texts reach snprintf as arguments and not as its format.
constexpr OptionHelp kExportOptions[] = {
    {"-o OUT", ".mp4 (H.264, AAC), .webm (VP9, Opus), .mkv (lossless FFV1, FLAC), .gif, or DIR/%06d.png for one "
               "PNG per picture"},
    {"--fps N", "pictures a second, the cursor gliding between frames (default 25)"},
    {"--vfr", "one picture per recorded frame instead, each at its own time"},
    {"--section S", "only section S (default: every section in play order)"},
    {"--range a,b", "frames a to b - 1 of the section"},
    {"--scale W:H|P%", "the size of the pictures (default: the frame's)"},
    {"--crf N", "the quality of the H.264 and VP9 encoders"},
    {"--preset NAME", "the speed of the H.264 encoder"},
    {"--threads N", "the video encoder's threads (default: its own choice, from the cores)"},
    {"--speed S", "plays at S times the recorded pace, the sound's pitch kept: 0.25, 0.5, 0.75, 1, 1.25, 1.5, 1.75, "
                  "2, 2.5, 3 or 4"},
    {"--skip-idle[=SECONDS]", "shortens idle stretches (nothing changes or moves, no click, the sound under -45 "
                              "dBFS) to SECONDS (default 2), the pictures and the sound alike"},
    {"--no-cursor", "leave the cursor out"},
    {"--no-clicks", "leave the click marks out"},
    {"--no-caption", "leave the caption out"},
    {"--no-time", "leave the time read-out out"},
    {"--progress", "key=value lines on standard output instead of the progress bar"},
};

// The defaults make 4 x 5 = 20 tiles. By the formula in the command's text, tile 3 of a 100 second
// recording then shows the frame at 3 x 100 / 20 = 15 seconds, and the last tile, 19, the one at
// 95 seconds.
constexpr OptionHelp kSheetOptions[] = {
    {"-o SHEET.png", "the PNG file (- for standard output)"},
    {"--cols C", "tiles across (default 4)"},
    {"--rows R", "tiles down (default 5)"},
    {"--width W", "the sheet's width in pixels (default 1600); the height follows from the frames' aspect"},
};

// The --lang text has to stay complete here, because kSearchOptions and kPublishOptions only refer
// to it with "as for text".
constexpr OptionHelp kTextOptions[] = {
    {"--section S", "only section S"},
    {"--json", "the lines as JSON, each with its words, their boxes and confidences"},
    {"--lang L", "the languages to read, as Tesseract names them (default: eng, and chi_sim too when the "
                 "recording's title, captions or section names are Chinese)"},
    {"--progress", "key=value lines on standard output instead of the progress bar while the index is built"},
};

constexpr OptionHelp kSearchOptions[] = {
    {"--json", "the hits as JSON"},
    {"-j N", "recordings indexed at once (default: one per core)"},
    {"--lang L", "the languages to read (as for text)"},
    {"--progress", "key=value lines on standard output instead of the progress bar while an index is built"},
};

// Shares count from 0, so a batch over four machines runs 0/4, 1/4, 2/4 and 3/4. As the text says,
// none of these runs writes index.html, so a run with --index-only has to follow once all shares
// are in SITE.
constexpr OptionHelp kPublishOptions[] = {
    {"-o SITE", "the site's folder (made when missing; what is there is kept and brought up to date)"},
    {"-j N", "the cores kept busy: N recordings at once, each on one core, or fewer recordings sharing them "
             "(default: every core)"},
    {"--fps N", "a video of N pictures a second, the cursor gliding between frames (default: one picture per "
                "recorded frame, smaller and made faster)"},
    {"--shard I/N", "publishes only share I (from 0) of N equal shares of the recordings, by what they hold, for "
                    "a batch over many machines; index.html is then left to --index-only"},
    {"--index-only", "writes index.html from the recordings' folders already in SITE (no recordings given)"},
    {"--lang L", "the languages to read on screen (as for text)"},
};

// The order here is the order in every listing, in --help as well as in the manual page. Names
// should have at most 9 letters, the padded width of the summary column, which thumbnail fills.
// The synopsis is printed on one line without wrapping, while the last text is wrapped or escaped
// as one paragraph. The options member is only a view, so it must point to an array that lives as
// long as this table, such as the static ones above; {} means no options of its own.
constexpr CommandHelp kCommands[] = {
    {"play", "FILE [--speed S] [--skip-idle[=S]] [--cache-mb N] [--no-resume] [nowav | playfromto(a,b)]", "plays any recording without running it",
     "Plays the recording the way it would play itself. nowav leaves the sound out; playfromto(a,b) plays frames a "
     "to b-1 and closes. A file that holds no recording is refused with one message and status 66.",
     kPlayOptions},
    {"info", "FILE [--json] [-o OUT]", "sections, settings, stream, caption, key points and clicks",
     "Sections, settings, stream, caption, key points and clicks.", kInfoOptions},
    {"frame", "FILE [--section S] --frame N -o OUT.png", "the picture of frame N",
     "The picture of frame N as a PNG file (cursor and overlays left out).", kFrameOptions},
    {"frames", "FILE [--section S] (-o DIR | --crc [-o OUT])",
     "every frame as DIR/000000.png ..., or one line per frame: index,crc32",
     "Every frame as DIR/000000.png, DIR/000001.png, ..., the folder appearing only when complete; or, with --crc, "
     "one line per frame.",
     kFramesOptions},
    {"audio", "FILE [--section S] -o OUT.wav", "the section's sound track as stored",
     "The section's sound track as stored, as a WAV file. A section without sound is refused with status 64.",
     kAudioOptions},
    {"verify", "FILE [--json]", "reads everything a player would and lists every problem (65 if any)",
     "Reads everything a player would read (every section, frame record, image, key frame, cursor image and the "
     "sound) without drawing, and prints one line per problem with its section, frame and file offset, then a "
     "summary; it reads on past every problem the structure allows. Exit status 0 when the recording is intact, 65 "
     "when anything any other command would meet is damaged.",
     kVerifyOptions},
    {"thumbnail", "FILE OUT.png SIZE", "a picture of a telling frame, its longer side SIZE pixels",
     "A picture of a frame that tells what the recording holds (not a blank screen), its longer side SIZE pixels, "
     "for file managers. OUT.png may be - for standard output.",
     {}},
    {"pack", "DIR|VIDEO -o OUT [options]", "a recording made of DIR's PNG frames in name order, or of a video file",
     "Makes a recording from a folder of PNG frames (in name order), or from a video file that the FFmpeg "
     "libraries can read (its pictures at its own frame rate or at the manifest's frame interval, and its sound).",
     kPackOptions},
    {"join", "FILE... -o OUT [--names A,B,...] [--player PATH]", "one file of the recordings' sections",
     "Makes one file of several sections from the given recordings, each section copied as stored.", kJoinOptions},
    {"split", "FILE -o DIR [--player PATH]", "each section as DIR/section-NN.capsule",
     "Writes each section of a file as a recording of its own, DIR/section-NN.capsule (without the suffix when a "
     "player is put in front); the folder appears only when complete.",
     kSplitOptions},
    {"export", "FILE -o OUT [options]", "the recording as the player shows it, with its sound, as a video",
     "A video file that looks exactly like playback, the cursor, click marks, caption and time read-out drawn by "
     "the player's own code, with the sound cut to the same length. A .mp4, .mkv or .webm of several sections has "
     "a chapter for each, titled as the section menu shows it.",
     kExportOptions},
    {"sheet", "FILE -o SHEET.png|SHEET.jpg [--cols C] [--rows R] [--width W]", "a contact sheet: frames at even times in a grid",
     "A contact sheet: C x R frames at even times over the whole recording (every section, in play order), each "
     "scaled to its tile with its time (m:ss, with tenths or hundredths where the tiles lie less than a second apart) written on "
     "it, under a band with the title, the sections and the length. Tile i shows the frame on screen at "
     "i x length / (C x R). A name ending in .jpg or .jpeg is written as JPEG, any other as PNG.",
     kSheetOptions},
    {"text", "FILE [--json] [--section S] [--lang L]", "the words on screen, as lines with their times",
     "The words seen on screen, read where the picture changed and then stayed still for half a second, as lines "
     "with the time they appeared and went (m:ss.t, in the whole recording), section by section; the title, "
     "section names and captions come first. The words are read once into an index kept under "
     "$XDG_CACHE_HOME/capsule/words and found again for a renamed copy; Ctrl-C stops the reading and the next run "
     "goes on where it stopped. In a damaged recording the words before the damage are shown, the damage is named "
     "every time, and the status is 65.",
     kTextOptions},
    {"search", "FILE|DIR... QUERY [--json] [-j N] [--lang L]", "the places where words appear on screen",
     "Every place where QUERY appears: whole words or a phrase, in any case, with or without the spaces between "
     "them, l, 1, I and | alike and O and 0 alike. One line per hit: the file, the section, the time, the frame and "
     "the line it stands in. A folder is searched through, every recording in it indexed on the way. Status 0 when "
     "something was found, 1 when nothing was, and a recording's error status when one could not be searched, or "
     "not all through (65 for a damaged one, whose words before the damage are searched all the same).",
     kSearchOptions},
    {"publish", "DIR|FILE... -o SITE [-j N] [--fps N] [--shard I/N] [--lang L] | --index-only -o SITE",
     "a static web site to watch and search the recordings",
     "A static web site (plain files, served by any web server or opened from disk): for each recording a folder "
     "with the video (.mp4, a chapter per section), its chapters as WebVTT, the poster, the contact sheet, the "
     "words on screen as JSON and a page that plays the video, lists the chapters and finds the words, each "
     "leading to its moment (page.html#t=SECONDS); and index.html, a card per recording and one search over every "
     "title, section and word on screen. A recording's folder appears only when complete; one whose contents and "
     "options are unchanged since the last run is left as it is. SITE is a new or empty folder, or one that publish "
     "made (its .capsule-site says so): nothing in it that publish did not write is replaced, and a second run "
     "into it waits for the first. A line per recording and a summary; status 65 when any recording failed (the "
     "others are published all the same; 66 when one could not be read, 73 or 74 when its folder could not be "
     "made or written), 128 + the signal's number when stopped by one, 130 for Ctrl-C (the recordings complete "
     "by then are kept).",
     kPublishOptions},
};

// Each entry becomes a paragraph of its own: HelpText wraps it from column 0 and ManualPage puts
// .PP before it. Splitting one note into two entries therefore splits it in both outputs.
constexpr const char* kFootnotes[] = {
    "Sections and frames count from 0. -- ends the options: a FILE after it may start with -.",
    "Outputs never replace an input or anything that is not a regular file; a character device or FIFO named as the "
    "output (/dev/null, /dev/stdout into a pipe) is written into. A file appears whole or not at all; a folder output "
    "is built beside its place and appears only when complete, and an empty folder given for it keeps its mode, owner "
    "and group.",
    "Texts from a recording (titles, captions, section names, words on screen) and file names are printed with "
    "control characters escaped.",
};

// Shared by HelpText and ManualPage, which both loop over the array by reference, so the type
// needs no name.
constexpr struct {
    // Kept as text because it is only printed. It must not exceed 5 characters: HelpText pads it
    // with 5 minus its length, an unsigned value that would wrap round to a huge count.
    const char* status;
    // Plain text on one line; HelpText wraps it with an indent of 7 columns and ManualPage escapes
    // it.
    const char* meaning;
} kStatuses[] = {
    {"0", "done"},
    {"64", "the command line is wrong"},
    {"65", "the recording is damaged (the message names the section and the file offset); a damaged image is "
           "reported, left unpainted and decoding goes on, the output is written and the status is 65"},
    {"66", "the file cannot be read, is not a regular file, or holds no recording"},
    {"73", "an output cannot be created, or would replace an input or something that is not a regular file, or "
           "standard output is an input"},
    {"74", "an output cannot be written, standard output included"},
    {"130", "stopped by Ctrl-C (128 + the signal's number for other signals); nothing partial is left"},
};

// Text as roff takes it: hyphens as minus signs, backslashes doubled, and no
// line that starts with a control character.
std::string Roff(const std::string& text) {
    // Built character by character in one pass, so a backslash added for a hyphen is not itself
    // doubled. The text a\b-c comes out as a\\b\-c.
    std::string out;
    for (const char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '-') out += "\\-";
        else out += c;
    }
    // \& prints nothing but keeps roff from reading the line as a request. The export option text
    // that begins with ".mp4 (H.264" needs it, as roff would otherwise look for a macro of that
    // name and drop the line. Only the start of the whole text is checked, so a text passed in
    // must not contain line breaks. Testing the escaped copy is enough, since escaping leaves a
    // leading dot or quote where it was.
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
    return out;
}

// `text` after `lead`, in lines of at most 79 columns, the lines after the
// first indented as far as the lead.
std::string Wrapped(const std::string& lead, const std::string& text) {
    constexpr size_t kWidth = 79;
    // The lead goes into the result at once and line collects only the words after it, which is
    // why the width test adds lead.size() separately.
    std::string out = lead, line;
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find(' ', from);
        // The last word has no space after it and runs to the end of the text.
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(from, end - from);
        // The 1 is the space before the word. With a lead of 25 columns and 50 characters in the
        // line, a word of 3 still fits, as 25 + 50 + 1 + 3 = 79, and a word of 4 moves to the next
        // line. The test for an empty line lets a word wider than the space stand alone and
        // overrun, instead of leaving a blank line before it.
        if (!line.empty() && lead.size() + line.size() + 1 + word.size() > kWidth) {
            out += line + "\n" + std::string(lead.size(), ' ');
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        // Steps over the space; after the last word this is one past the size, which ends the
        // loop.
        from = end + 1;
    }
    // The line still being filled is added here, as the loop writes a line only when the next word
    // overflows it. An empty text gives the lead and a line break.
    return out + line + "\n";
}

}  // namespace

// The view refers to the static table, so it stays valid for the whole run and the caller has
// nothing to free.
std::span<const CommandHelp> CommandHelps() { return kCommands; }

std::string HelpText() {
    std::string text;
    // text is empty only for the first command, which gets the word "usage: "; the others get 7
    // spaces, the same width, so that all synopses line up.
    for (const CommandHelp& c : kCommands)
        text += std::string(text.empty() ? "usage: " : "       ") + "capsule " + c.name + " " + c.synopsis + "\n";
    text += "       capsule --version | --help | help COMMAND\n\n";
    for (const CommandHelp& c : kCommands) {
        char line[200];
        // Anything past 199 characters would be cut, the line break included, so a summary has to
        // stay well below that.
        std::snprintf(line, sizeof line, "  %-9s %s\n", c.name, c.summary);
        text += line;
    }
    for (const CommandHelp& c : kCommands) {
        // Keeps a command such as thumbnail, whose options are {}, from getting a heading with
        // nothing under it.
        if (c.options.empty()) continue;
        text += std::string("\n") + c.name + " options:\n";
        for (const OptionHelp& o : c.options) {
            char flag[32];
            // Gives a lead of 2 + 22 + 1 = 25 columns, which leaves 54 for the text. A longer flag
            // would push its own text to the right, and Wrapped would indent the following lines
            // by that longer lead. The buffer holds flags of up to 28 characters uncut.
            std::snprintf(flag, sizeof flag, "  %-22s ", o.flag);
            text += Wrapped(flag, o.text);
        }
    }
    text += "\n";
    // An empty lead makes the notes use the full 79 columns with no indent.
    for (const char* note : kFootnotes) text += Wrapped("", note);
    text += "\nExit status:\n";
    // Pads the status to 5 columns behind 2 spaces: "0" gets four spaces and "130" gets two, so
    // all meanings start at column 7.
    for (const auto& s : kStatuses) text += Wrapped("  " + std::string(s.status) + std::string(5 - std::strlen(s.status), ' '), s.meaning);
    return text;
}

// Looks for an exact, case-sensitive match in the table and returns from inside the loop. A caller
// can use the empty result to tell an unknown name, since a known command yields at least its
// usage line.
std::string CommandHelpText(const std::string& name) {
    for (const CommandHelp& c : kCommands) {
        if (name != c.name) continue;
        std::string text = std::string("usage: capsule ") + c.name + " " + c.synopsis + "\n\n" + Wrapped("", c.text);
        text += "\noptions:\n";
        // Pads flags exactly as HelpText does, so an option looks the same in both places; a
        // change of width has to be made in both.
        auto option = [&text](const char* flag, const std::string& what) {
            char lead[32];
            std::snprintf(lead, sizeof lead, "  %-22s ", flag);
            text += Wrapped(lead, what);
        };
        for (const OptionHelp& o : c.options) option(o.flag, o.text);
        // These two rows are added here because they hold for each command and are in none of the
        // tables. They also mean that the heading above is never left bare, even for thumbnail.
        option("-h, --help", "this help");
        option("--", "ends the options: a FILE after it may start with -");
        return text;
    }
    return "";
}

// Literal roff is joined with table texts passed through Roff. The literals must not go through
// it: their backslashes would be doubled and a leading dot would be disarmed, so hyphens in them
// are escaped by hand. Each request has to start its own line, hence the line break that ends
// every piece. The command names go in unescaped, which works as long as they hold no hyphen or
// backslash.
std::string ManualPage(const std::string& version) {
    std::string page = ".\\\" Made by capsule --manual from the same description as capsule --help.\n";
    // The version is placed between double quotes as it stands, so it must not contain one, or the
    // argument would end early.
    page += ".TH CAPSULE 1 \"\" \"capsule " + version + "\" \"User Commands\"\n";
    page += ".SH NAME\ncapsule \\- play, inspect and make self\\-playing screen recordings\n";
    page += ".SH SYNOPSIS\n";
    // The synopsis goes on a line of its own after the bold name, where roff fills it into the
    // same output line; .br then ends that line, so that the next command does not run on behind
    // it.
    for (const CommandHelp& c : kCommands)
        page += ".B capsule " + std::string(c.name) + "\n" + Roff(c.synopsis) + "\n.br\n";
    page += ".B capsule \\-\\-version\n.br\n.B capsule \\-\\-help\n.br\n.B capsule help\nCOMMAND\n";
    page += ".SH DESCRIPTION\nA recording is a copy of the player program with the recording appended\n"
            "behind it; the file plays itself.\n.B capsule\n"
            "plays any such file without running it, whatever program sits in front of\n"
            "the recording, inspects it, extracts its frames and sound, and makes recordings of its own.\n";
    for (const char* note : kFootnotes) page += ".PP\n" + Roff(note) + "\n";
    page += ".SH COMMANDS\n";
    for (const CommandHelp& c : kCommands) {
        // .TP takes the next line as the tag and what follows as the indented paragraph, so the .B
        // line must come directly after it.
        page += ".TP\n.B " + std::string(c.name) + "\n" + Roff(c.text) + "\n";
        // .RS and .RE surround each option to set it one level deeper than its command. They must
        // stay paired, or the indent would grow with each option and carry over into the next
        // command.
        for (const OptionHelp& o : c.options)
            page += ".RS\n.TP\n.B " + Roff(o.flag) + "\n" + Roff(o.text) + "\n.RE\n";
    }
    // .BR alternates bold and roman without a space between them, so "capsule play" is bold and
    // the closing bracket and colon follow it directly in roman.
    page += ".SH KEYS\nIn the player window (a recording started, or\n.BR \"capsule play\" ):\n";
    // The keys come from the player's own table, so a key added there appears in the manual page
    // with no change here.
    for (const KeyAction& k : kPlayerKeys)
        page += ".TP\n.B " + Roff(k.english) + "\n" + Roff(k.englishWhat) + "\n";
    page += ".SH EXIT STATUS\n";
    // Reads the same table as the exit status part of HelpText; the status needs no Roff, being
    // digits only.
    for (const auto& s : kStatuses) page += ".TP\n.B " + std::string(s.status) + "\n" + Roff(s.meaning) + "\n";
    page += ".SH SEE ALSO\n.BR capsule\\-player (1),\n.BR capsule\\-thumbnailer (1)\n";
    return page;
}

}  // namespace capsule
