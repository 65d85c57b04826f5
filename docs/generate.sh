#!/usr/bin/env bash
# Regenerates docs/runtime-differences.md (keymon-compare --markdown over
# the us, de, fr and ru layouts, in the Xorg and the Wayland session) and
# docs/keyboard-de.png (the de keyboard from keymon-compare's --html page,
# as headless Chromium draws it), docs/every-layout.md (every keymap of
# the XKB registry, on each session: minutes), and docs/runtime-versions.md
# (classic against the whole stacks of Debian 12, Debian 13, unstable and
# experimental, fetched from Debian's archive), and docs/input-methods.md
# (classic, Debian 13 and unstable under no input method, ibus and fcitx5),
# and docs/workarounds.md (what undoes each stack's differences, over every
# keymap).
# Usage: bash docs/generate.sh [runtime-versions | input-methods | workarounds]   (that document alone)
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/setup.sh"
need_packages "${monitor_packages[@]}" chromium
configure_and_build "$build" -DBUILD_TESTING=OFF >/dev/null
compare="$build/compare/keymon-compare"
docs="$root/docs"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# classic against each release's whole stack: the versions, the classes over
# every keymap, what each stack fixed or broke against the one before it and
# in which layer, and every option on us.
runtime_versions() {
    # A chain that changes one layer at a time: each change below names the
    # layer that made it.
    local cache="$work/cache" runtimes=(--runtime classic) chain=(
        debian12
        debian12-sdl12-debian13=debian12,sdl12=debian13
        debian13
        debian13-sdl12-unstable=debian13,sdl12=unstable
        unstable
        experimental)
    for stack in "${chain[@]}"; do
        XDG_CACHE_HOME="$cache" "$compare" --fetch-runtime "$stack" >/dev/null
        runtimes+=(--runtime "${stack%%=*}")
    done
    export XDG_CACHE_HOME="$cache"
    for layout in us de fr ru; do
        "$compare" "${runtimes[@]}" --json --layout "$layout" >"$work/versions-$layout.json" || [ $? -eq 1 ]
    done
    local start took
    start=$(date +%s)
    "$compare" "${runtimes[@]}" --every-layout --markdown >"$work/versions-every.md" || [ $? -le 2 ]
    took=$(( $(date +%s) - start ))
    "$compare" --every-option --layout us --markdown >"$work/options.md" || [ $? -le 2 ]
    {
        echo "# What each SDL 1.2 stack changed, and in which layer"
        echo
        echo "Made by \`bash docs/generate.sh runtime-versions\` with keymon-compare $("$compare" --version | cut -d' ' -f2), in the Xorg session:"
        echo "classic SDL 1.2 (the reference), then a chain of whole stacks (each its SDL 1.2, SDL2, SDL3 and C library, fetched"
        echo "with \`keymon-compare --fetch-runtime\` and run through its own loader) that changes one layer at a time: Debian 12;"
        echo "Debian 13's SDL 1.2 over Debian 12's SDL2; Debian 13; unstable's SDL 1.2 over Debian 13's SDL2; unstable; experimental."
        echo "Run on $(. /etc/os-release; echo "$PRETTY_NAME"); the built-in key set."
        echo
        echo "## The runtimes"
        echo
        # The cache this script fetched into is a folder of its own: named as a user's would be.
        sed -n '/^classic: /,$p' "$work/versions-every.md" | sed "s/  \$//; s/^/- /; s|$cache/keymon/runtimes|~/.cache/keymon/runtimes|"
        echo
        echo "## Classes over every keymap"
        echo
        echo "Every layout and variant of the XKB registry ($(sed -n '3,/^$/p' "$work/versions-every.md" | grep -c '^| `') keymaps, ${took} s on $(nproc) processors);"
        echo "for each runtime, the keys of each class against classic, summed over the keymaps:"
        echo
        sed -n '/^Keys in each class against/,/^Changed between/p' "$work/versions-every.md" | sed '1d;$d'
        awk '/^Changed between runtimes:/ { on = 1; print; next } on && /^- / { print; listed = 1; next } on && listed { exit }' "$work/versions-every.md"
        echo
        echo "Over every keymap, from each stack to the next (keys fixed and broken against classic, by class):"
        awk '/^from .* to .*\):$/ { on = 1 } on { if ($0 ~ /^(from |- |$)/) print; else exit }' "$work/versions-every.md"
        echo
        echo "## What each stack fixed or broke, against the one before it"
        echo
        echo "Keys of \`us\`, \`de\`, \`fr\` and \`ru\` that agree with classic on one runtime and not on the one before it (fixed), or"
        echo "the other way round (broke), as JSON \`runtime_changes\` gives them, with the layers in which the two stacks differ:"
        echo
        python3 - "$work"/versions-{us,de,fr,ru}.json <<'PYTHON'
import json, sys
rows = []
for path in sys.argv[1:]:
    doc = json.load(open(path))
    layout = doc["layouts"][0]["layout"]
    for change in doc.get("runtime_changes", []):
        layers = ", ".join("%s %s → %s" % (name, pair[0] or "none", pair[1] or "none") for name, pair in change["layers"].items())
        for verb in ("fixed", "broke"):
            for cls, keys in change[verb].items():
                rows.append((change["to"], change["from"], layers, verb, layout, cls, len(keys), ", ".join("`%s`" % k for k in keys[:8]) + (", …" if len(keys) > 8 else "")))
print("| runtime | against | layers that differ | | layout | class | keys | which |")
print("|---|---|---|---|---|---|---:|---|")
for row in rows:
    print("| %s | %s | %s | %s | `%s` | `%s` | %d | %s |" % row)
if not rows:
    print("| | | | nothing | | | | |")
PYTHON
        echo
        echo "## Every XKB option on \`us\`"
        echo
        echo "\`keymon-compare --every-option --layout us\`: each option the registry lists, alone, classic against the system's SDL2-based"
        echo "runtime; the 20 options with the most differing keys:"
        echo
        sed -n '1,2p' "$work/options.md"
        grep -E '^\| `[^`]+` \| .* \| [0-9]+ \| [0-9]+ \|' "$work/options.md" |
            awk -F' [|] ' '{ print $4 "\t" $0 }' | sort -t$'\t' -k1,1nr -s | awk 'NR <= 20' | cut -f2-
    } >"$docs/runtime-versions.md"
    echo "wrote $docs/runtime-versions.md"
}

# classic, Debian 13's stack and unstable's under no input method, ibus and
# fcitx5 run for real, and what each input method changed on each runtime.
input_methods() {
    need_packages "${input_method_packages[@]}"
    local runtimes=(--runtime classic --runtime debian13 --runtime unstable)
    for stack in debian13 unstable; do "$compare" --fetch-runtime "$stack" >/dev/null; done
    # Twice: a key whose lines under an input method differ between two runs
    # of the same command is listed as varying, apart from what it changed.
    for layout in de fr ru jp kr; do
        for run in 1 2; do
            "$compare" "${runtimes[@]}" -i --im none,ibus,fcitx5 --json --layout "$layout" >"$work/im-$layout-$run.json" || [ $? -eq 1 ]
        done
    done
    {
        echo "# What an input method changes, per runtime"
        echo
        echo "Made by \`bash docs/generate.sh input-methods\` with keymon-compare $("$compare" --version | cut -d' ' -f2), in the Xorg session:"
        echo "\`keymon-compare -i --im none,ibus,fcitx5 --runtime classic --runtime debian13 --runtime unstable --layout L --json\`,"
        echo "the built-in key set. ibus $(dpkg-query -W -f='${Version}' ibus) and fcitx5 $(dpkg-query -W -f='${Version}' fcitx5) run for real, each on a"
        echo "D-Bus session bus of its own with its XIM server on the private Xorg and the layout's own keyboard engine; classic"
        echo "SDL 1.2 and SDL3 (unstable) reach it through XIM, SDL2 (debian13) over D-Bus, and keymon-compare checked from the"
        echo "input method's side that each keymon connected. Each row: the keys whose lines under the input method differ from"
        echo "the same runtime's under none, by class, in both of two runs of the same command; and the keys whose lines on"
        echo "either target differed between the two runs. Run on $(. /etc/os-release; echo "$PRETTY_NAME")."
        python3 - "$work" de fr ru jp kr <<'PYTHON'
import json, sys
work, layouts = sys.argv[1], sys.argv[2:]

def listed(keys):
    keys = sorted(keys)
    return ", ".join("`%s`" % k for k in keys[:6]) + (", …" if len(keys) > 6 else "")

def label(key):
    return key["key"] + (" (%s)" % key["context"] if key["context"] else "")

for layout in layouts:
    runs = [json.load(open("%s/im-%s-%d.json" % (work, layout, n))) for n in (1, 2)]
    doc = runs[0]
    report = doc["layouts"][0]
    names = {t["id"]: t["name"] for t in doc["targets"]}
    print("\n## Layout `%s`\n" % report["layout"])
    print("%d keys typed; environment: %s.\n" % (report["keys_typed"], doc["environment"]["summary"]))
    print("| runtime | input method | keys changed | by class | varied between two runs |")
    print("|---|---|---:|---|---|")
    for change in doc["input_method_changes"]:
        # A key varies when its lines on either target differ between the runs.
        pairs = zip(runs[0]["layouts"][0]["keys"], runs[1]["layouts"][0]["keys"])
        varies = {label(a) for a, b in pairs if a.get(change["from"]) != b.get(change["from"]) or a.get(change["to"]) != b.get(change["to"])}
        other = next(c for c in runs[1]["input_method_changes"] if c["to"] == change["to"])
        both = {}
        for cls, keys in change["changed"].items():
            kept = [k for k in keys if k in other["changed"].get(cls, []) and k not in varies]
            if kept:
                both[cls] = kept
        total = sum(len(k) for k in both.values())
        classes = "; ".join("`%s` %d: %s" % (cls, len(k), listed(k)) for cls, k in both.items()) or "nothing"
        print("| %s | %s | %d | %s | %s |" % (names[change["from"]], change["input_method"], total, classes,
                                              ("%d: %s" % (len(varies), listed(varies))) if varies else "none"))
print()
print("The runtimes:\n")
for target in json.load(open("%s/im-%s-1.json" % (work, layouts[0])))["targets"]:
    if target["input_method"] == "none":
        v = target["versions"]
        print("- %s: SDL 1.2 %s%s%s, glibc %s" % (target["name"], v["sdl12"], ", SDL2 " + v["sdl2"] if v["sdl2"] else "",
                                                ", SDL3 " + v["sdl3"] if v["sdl3"] else "", v["glibc"]))
PYTHON
    } >"$docs/input-methods.md"
    echo "wrote $docs/input-methods.md"
}
# What undoes each stack's differences over every keymap: --explain types
# each differing key again with one setting changed, or one layer taken from
# a mix that differs in that layer alone.
workarounds() {
    local cache="$work/cache" stacks=(debian12 debian13 unstable) mixes=(
        debian12-sdl12-debian13=debian12,sdl12=debian13
        debian13-sdl12-unstable=debian13,sdl12=unstable)
    for stack in "${stacks[@]}" "${mixes[@]}"; do
        XDG_CACHE_HOME="$cache" "$compare" --fetch-runtime "$stack" >/dev/null
    done
    export XDG_CACHE_HOME="$cache"
    local runtimes=(--runtime classic) start plain explained
    for stack in "${stacks[@]}"; do runtimes+=(--runtime "$stack"); done
    start=$(date +%s)
    "$compare" -i "${runtimes[@]}" --every-layout --json >"$work/every.json" || [ $? -le 2 ]
    plain=$(( $(date +%s) - start ))
    start=$(date +%s)
    "$compare" -i "${runtimes[@]}" --every-layout --explain --json >"$work/explain.json" || [ $? -le 2 ]
    explained=$(( $(date +%s) - start ))
    {
        echo "# What undoes each stack's differences"
        echo
        echo "Made by \`bash docs/generate.sh workarounds\` with keymon-compare $("$compare" --version | cut -d' ' -f2), in the Xorg session:"
        echo "\`keymon-compare -i --runtime classic --runtime debian12 --runtime debian13 --runtime unstable --every-layout --explain\`,"
        echo "the built-in key set, every keymap of the XKB registry. Each key that differs from classic SDL 1.2 was typed again on its"
        echo "stack with one thing changed: each setting one of the stack's layers reads, and each fetched stack that differs from it in"
        echo "one layer alone (the mixes \`${mixes[*]%%=*}\`). A change is listed where the key then agreed with classic byte for byte."
        echo "The survey took ${plain} s without --explain and ${explained} s with it, on $(nproc) processors;"
        echo "run on $(. /etc/os-release; echo "$PRETTY_NAME")."
        python3 - "$work/explain.json" <<'PYTHON'
import collections, json, sys
doc = json.load(open(sys.argv[1]))
names = {t["id"]: t["name"] for t in doc["targets"]}
undone = collections.defaultdict(lambda: collections.defaultdict(list))     # target -> change -> keys
nothing = collections.defaultdict(lambda: collections.defaultdict(list))    # target -> (class, layer) -> keys
differing = collections.Counter()
for keymap in doc["keymaps"]:
    for key in keymap.get("keys", []):
        label = "%s %s" % (keymap["keymap"], key["key"])
        for target, found in key.get("explained", {}).items():
            differing[target] += 1
            for change in found["undone_by"]:
                undone[target][change].append(label)
            if not found["undone_by"]:
                nothing[target][(key["against_reference"][target]["class"], found["layer"] or "not known")].append(label)

def examples(keys):
    return ", ".join("`%s`" % k for k in keys[:5]) + (", …" if len(keys) > 5 else "")

for target in [t["id"] for t in doc["targets"]][1:]:
    print("\n## %s\n" % names[target])
    total = differing[target]
    print("%d keys differ from classic over every keymap.\n" % total)
    print("| change | keys it makes agree | share | examples |")
    print("|---|---:|---:|---|")
    for change, keys in sorted(undone[target].items(), key=lambda item: -len(item[1])):
        print("| %s | %d | %.1f%% | %s |" % (change, len(keys), 100.0 * len(keys) / max(total, 1), examples(keys)))
    if not undone[target]:
        print("| nothing | | | |")
    print("\nWhat nothing single undoes, by class and the layer it lies in (the list to report upstream):\n")
    print("| class | layer | keys | examples |")
    print("|---|---|---:|---|")
    for (cls, layer), keys in sorted(nothing[target].items(), key=lambda item: -len(item[1])):
        print("| `%s` | %s | %d | %s |" % (cls, layer, len(keys), examples(keys)))
PYTHON
        echo
        echo "The runtimes:"
        echo
        python3 -c 'import json,sys
for t in json.load(open(sys.argv[1]))["targets"]:
    v = t["versions"]
    print("- %s: SDL 1.2 %s%s%s, glibc %s" % (t["name"], v["sdl12"], ", SDL2 " + v["sdl2"] if v["sdl2"] else "", ", SDL3 " + v["sdl3"] if v["sdl3"] else "", v["glibc"]))' "$work/explain.json"
    } >"$docs/workarounds.md"
    # The class counts over every keymap, with and without the causes' names, for the record.
    python3 - "$work/every.json" <<'PYTHON' >&2
import collections, json, sys
doc = json.load(open(sys.argv[1]))
for target, counts in doc["classes_by_target"].items():
    differ = sum(counts.values())
    print("%s: %d keys differ; %s" % (target, differ, ", ".join("%s %d" % (c, n) for c, n in sorted(counts.items(), key=lambda i: -i[1]) if n)))
PYTHON
    echo "wrote $docs/workarounds.md"
}
case "${1:-}" in
runtime-versions) runtime_versions; exit 0 ;;
input-methods) input_methods; exit 0 ;;
workarounds) workarounds; exit 0 ;;
esac

{
    echo "# Where the two SDL 1.2 runtimes differ"
    echo
    echo "Made by \`bash docs/generate.sh\` with keymon-compare $("$compare" --version | cut -d' ' -f2):"
    echo "\`keymon-compare --markdown --session x11,wayland --layout L\` for each layout below, the built-in key set."
    echo "Five targets: classic SDL 1.2 and the SDL2-based runtime in a private Xorg; both through the"
    echo "Xwayland of a private sway; the SDL2-based runtime on SDL2's own Wayland backend in that sway."
    echo "Keys on which all five agree are left out; the lines that differ from another target's are in bold."
    for layout in us de fr ru; do
        echo
        echo "## Layout $layout"
        echo
        # Status 1 only says that some key differs.
        "$compare" --markdown --session x11,wayland --layout "$layout" >"$work/$layout.md" || [ $? -eq 1 ]
        grep -v '^[^|]*: /' "$work/$layout.md"
    done
    echo
    grep '^[^|]*: /' "$work/us.md" | sed 's/$/  /'
} >"$docs/runtime-differences.md"

# Every keymap of the XKB registry, on each session. Status 2 only says that
# some keymap failed to load (the registry's "custom" placeholder does).
{
    echo "# Every keymap XKB ships"
    echo
    echo "Made by \`bash docs/generate.sh\` with keymon-compare $("$compare" --version | cut -d' ' -f2):"
    echo "\`keymon-compare --every-layout --markdown --session S\`, the built-in key set typed under every layout"
    echo "and variant the XKB registry lists, on both SDL 1.2 runtimes. Classes are named by rules over the report"
    echo "lines (\`keymon-compare(1)\`); \`other\` is what no rule names."
    for session in x11 wayland; do
        start=$(date +%s)
        "$compare" --every-layout --markdown --session "$session" >"$work/every-$session.md" || [ $? -le 2 ]
        took=$(( $(date +%s) - start ))
        keymaps=$(grep -cE '^\| `[^`]+` \|' "$work/every-$session.md" | head -1)
        echo
        echo "## The $session session"
        echo
        echo "$(grep -cE '^\| `[^`]+` \| .* \| ([0-9]+|failed: .*) \|' "$work/every-$session.md") keymaps in ${took} s on $(nproc) processors."
        echo
        echo "### Classes: the keymaps each touches"
        echo
        sed -n '/^| class | keymaps |/,/^$/p' "$work/every-$session.md"
        echo "### The 20 keymaps with the most differing keys"
        echo
        sed -n '1,2p' "$work/every-$session.md"
        grep -E '^\| `[^`]+` \| .* \| [0-9]+ \| [0-9]+ \|' "$work/every-$session.md" |
            awk -F' [|] ' '{ print $4 "\t" $0 }' | sort -t$'\t' -k1,1nr -s | awk 'NR <= 20' | cut -f2-
        echo
        echo "Keymaps that failed:"
        echo
        grep -E '\| failed: ' "$work/every-$session.md" | cut -d'|' -f2-4 | sed 's/^/- /; s/ *$//' || echo "- none"
        echo
        echo "### The \`other\` rows"
        sed -n '/^`other` in /,$p' "$work/every-$session.md" | sed 's/^`other` in `\([^`]*\)`:$/\n#### `\1`/'
    done
} >"$docs/every-layout.md"

# The de keyboard on three runtimes, the Ctrl row's class hidden so that
# the other causes show.
"$compare" --fetch-runtime unstable >/dev/null
"$compare" --runtime classic --runtime compat --runtime unstable --html "$work/de.html" --layout de >/dev/null || [ $? -eq 1 ]
chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync --user-data-dir="$work/profile" --hide-scrollbars \
    --window-size=1240,1180 --screenshot="$docs/keyboard-de.png" "file://$work/de.html#class=but:ctrl_character" 2>/dev/null
runtime_versions
input_methods
echo "wrote $docs/runtime-differences.md, $docs/every-layout.md and $docs/keyboard-de.png"
