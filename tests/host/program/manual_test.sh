#!/usr/bin/env bash
# filterhost's --help, its manual page, the README and its completions agree with the program:
#   manual_test.sh FILTERHOST MAN_PAGE COMPLETION README
# Every option --help lists is in the manual's OPTIONS, and every option there is in --help.
# The formats --quality and --lossless reach and those that keep 16 bits, as --list-formats
# says, are those --help and the manual name (and the README, for a build that writes every
# format); the manual's DESCRIPTION names the metadata --help's does.
# The formats --list-formats prints are those --help lists, the manual's FORMATS entries with
# their --format values, extensions and what the build does with each, the manual's --format
# values, and what the bash and zsh completions offer for --format; the completions offer the
# options --help names, and take what --list-formats prints as data.
set -euo pipefail
filterhost=$1 man_page=$2 completion=$3 readme=$4
zsh_completion=$(dirname "$completion")/_filterhost
status=0
fail() { echo "manual_test: $*" >&2; status=1; }
words() { tr '\n' ' ' | sed 's/ $//'; }

help_options=$("$filterhost" --help | grep -oE '(^|[ ,])--?[a-z][a-z-]*' | grep -oE -- '--?[a-z][a-z-]*' | sort -u)
# The roff of the OPTIONS section: option names are bold, \fB--name\fR, with \- for -.
man_options=$(sed -n '/^\.SH OPTIONS/,/^\.SH /p' "$man_page" | sed 's/\\-/-/g' |
  grep -oE '\\fB--?[a-z][a-z-]*' | sed 's/\\fB//' | sort -u)

for option in $help_options; do
  grep -qx -- "$option" <<<"$man_options" || fail "$option is in --help but not in the manual's OPTIONS"
done
for option in $man_options; do
  grep -qx -- "$option" <<<"$help_options" || fail "$option is in the manual's OPTIONS but not in --help"
done

# --list-formats: NAME, VALUES, EXTENSIONS, ABILITIES, apart by tabs, lists apart by commas.
list=$("$filterhost" --list-formats)
[[ -n $list ]] || fail "--list-formats lists no formats"
while IFS= read -r line; do
  [[ $line =~ ^[A-Za-z0-9\ ]+$'\t'[a-z0-9,]+$'\t'[a-z0-9.,]+$'\t'[a-z0-9,-]+$ ]] ||
    fail "--list-formats line '$line' is not NAME, VALUES, EXTENSIONS and ABILITIES"
done <<<"$list"
has() { [[ ,$1, == *,$2,* ]]; }
read_names=() built_names=() written_values=() quality_names=() lossless_names=()
sixteen_names=() unwritten=0
while IFS=$'\t' read -r name values extensions abilities; do
  has "$abilities" read && read_names+=("$name")
  has "$abilities" quality && quality_names+=("$name")
  has "$abilities" lossless && lossless_names+=("$name")
  has "$abilities" 16-bit && sixteen_names+=("$name")
  has "$abilities" write || unwritten=$((unwritten + 1))
  { has "$abilities" read || has "$abilities" write; } && built_names+=("$name")
  has "$abilities" write && written_values+=("${values%%,*}")
done <<<"$list"
written=$(printf '%s\n' "${written_values[@]}" | words)
written_sorted=$(printf '%s\n' "${written_values[@]}" | sort | words)

# --help lists the formats the build reads, with their depths, and names each written one's
# first value for --format (a row the build lacks a library for may be named there too).
help_formats=$("$filterhost" --help | sed -n '/^Formats in this build/,/^$/p' | sed -n 's/^  \([A-Za-z0-9 ]*\):.*/\1/p')
[[ $help_formats == "$(printf '%s\n' "${read_names[@]}")" ]] ||
  fail "--help lists the formats '$(words <<<"$help_formats")', --list-formats reads '$(printf '%s\n' "${read_names[@]}" | words)'"
# --help without its line breaks, which may fall inside a name.
help_flat=$("$filterhost" --help | tr '\n' ' ' | tr -s ' ')
help_values=$(sed -n 's/.*--format FORMAT the format to write, needed when OUTPUT is -: \([a-z0-9, ]*\) (default.*/\1/p' <<<"$help_flat" |
  sed 's/,* or /, /' | tr -d ',' | tr ' ' '\n')
[[ $(words <<<"$help_values") == "$written" ]] ||
  fail "--help's --format names '$(words <<<"$help_values")', --list-formats writes '$written'"

# "a, b and c" of the arguments, as --help and the manual join names.
joined() {
  local text="" i
  for ((i = 1; i <= $#; i++)); do
    ((i == 1)) || { ((i == $#)) && text+=" and " || text+=", "; }
    text+=${!i}
  done
  printf '%s' "$text"
}
quality_expected=$(joined "${quality_names[@]}")
lossless_expected=$(joined "${lossless_names[@]}")
[[ -n $quality_expected ]] || quality_expected="no format of this build"
[[ -n $lossless_expected ]] || lossless_expected="no format of this build"
names_pattern='[A-Za-z0-9][A-Za-z0-9 ,]*[A-Za-z0-9]'
help_quality=$(sed -n "s/.*--quality N the quality of lossy output, 1 to 100, into \($names_pattern\) (default: 90).*/\1/p" <<<"$help_flat")
help_lossless=$(sed -n "s/.*--lossless write losslessly into \($names_pattern\) -.*/\1/p" <<<"$help_flat")
[[ $help_quality == "$quality_expected" ]] ||
  fail "--help's --quality reaches '$help_quality', --list-formats '$quality_expected'"
[[ $help_lossless == "$lossless_expected" ]] ||
  fail "--help's --lossless reaches '$help_lossless', --list-formats '$lossless_expected'"

# The manual's FORMATS: an entry for each format the build reads or writes, in the list's
# order, whose first line names its --format values (where written) and extensions in bold and
# says what the build does with it.
plain() { sed 's/\\&//g; s/\\-/-/g; s/\\f[BIR]//g'; }
man_entries=$(sed -n '/^\.SH FORMATS/,/^\.SH /p' "$man_page" |
  awk '/^\\fB.*\\fR$/ { title = $0; next }
       title != "" && /^\.RS/ { getline facts; print title "\t" facts }
       { title = "" }')
man_names=$(cut -f1 <<<"$man_entries" | plain)
[[ $man_names == "$(printf '%s\n' "${built_names[@]}")" ]] ||
  fail "the manual's FORMATS has '$(words <<<"$man_names")', --list-formats '$(printf '%s\n' "${built_names[@]}" | words)'"
while IFS=$'\t' read -r name values extensions abilities; do
  { has "$abilities" read || has "$abilities" write; } || continue
  facts=$(awk -F'\t' -v name="\\\\fB$name\\\\fR" '$1 == name { print $2 }' <<<"$man_entries")
  bold=$(grep -oE '\\fB[^\\]*(\\&[^\\]*)*\\fR' <<<"$facts" | plain | words)
  expected=$(tr ',' ' ' <<<"$extensions")
  has "$abilities" write && expected="--format $(tr ',' ' ' <<<"$values") $expected"
  [[ $bold == "$expected" ]] || fail "the manual's $name entry names '$bold', --list-formats '$expected'"
  text=$(plain <<<"$facts")
  if has "$abilities" read && has "$abilities" write; then
    does="Read and written"
  elif has "$abilities" read; then
    does="Read, not written"
  else
    does="Written, not read"
  fi
  [[ $text == *"$does"* ]] || fail "the manual's $name entry does not say '$does': $text"
  for claim in "16-bit:16 bits" "animation:animations"; do
    if has "$abilities" "${claim%%:*}"; then
      [[ $text == *"${claim#*:}"* ]] || fail "the manual's $name entry does not say '${claim#*:}': $text"
    elif [[ $text == *"${claim#*:}"* ]]; then
      fail "the manual's $name entry says '${claim#*:}', which --list-formats does not: $text"
    fi
  done
done <<<"$list"
# The manual's OPTIONS entry of an option, as plain text on one line.
man_option() {
  sed -n '/^\.SH OPTIONS/,/^\.SH /p' "$man_page" | sed -n "/^\\\\fB$1\\\\fR/,/^\\.P/p" | plain | tr '\n' ' ' | tr -s ' '
}
man_quality=$(man_option --quality | sed -n "s/.*lossy output, 1 to 100, into \($names_pattern\);.*/\1/p")
man_lossless=$(man_option --lossless | sed -n "s/.*Write losslessly into \($names_pattern\)\..*/\1/p")
[[ $man_quality == "$quality_expected" ]] ||
  fail "the manual's --quality reaches '$man_quality', --list-formats '$quality_expected'"
[[ $man_lossless == "$lossless_expected" ]] ||
  fail "the manual's --lossless reaches '$man_lossless', --list-formats '$lossless_expected'"

# The metadata that goes across, as --help's description and the manual's DESCRIPTION say it.
help_kept=$(sed -n 's/.* The \([a-z ,A-Z]*\) go into every output format.*/\1/p' <<<"$help_flat")
man_kept=$(sed -n '/^\.SH DESCRIPTION/,/^\.SH /p' "$man_page" | plain | tr '\n' ' ' | tr -s ' ' |
  sed -n 's/.*What the picture carries (its \([a-z ,A-Z]*\)) goes into every output format.*/\1/p')
[[ -n $help_kept && $man_kept == "$help_kept" ]] ||
  fail "the manual's DESCRIPTION carries '$man_kept', --help '$help_kept'"

# The README describes a build with every format: there, its lists are the program's.
if ((unwritten == 0)); then
  readme_flat=$(tr '\n' ' ' <"$readme" | tr -s ' ')
  readme_16=$(sed -n "s/.*16-bit samples stay 16-bit into \($names_pattern\); other formats.*/\1/p" <<<"$readme_flat")
  [[ $readme_16 == "$(joined "${sixteen_names[@]}")" ]] ||
    fail "the README keeps 16 bits in '$readme_16', --list-formats in '$(joined "${sixteen_names[@]}")'"
  readme_quality=$(sed -n "s/.*\`--quality\` sets the quality of lossy output into \($names_pattern\);.*/\1/p" <<<"$readme_flat")
  readme_lossless=$(sed -n "s/.*\`--lossless\` writes losslessly into \($names_pattern\)\..*/\1/p" <<<"$readme_flat")
  [[ $readme_quality == "$quality_expected" ]] ||
    fail "the README's --quality reaches '$readme_quality', --list-formats '$quality_expected'"
  [[ $readme_lossless == "$lossless_expected" ]] ||
    fail "the README's --lossless reaches '$readme_lossless', --list-formats '$lossless_expected'"
else
  echo "manual_test: this build does not write every format; the README's lists not checked"
fi

man_format_values=$(sed -n '/^\.SH OPTIONS/,/^\.SH /p' "$man_page" | sed -n '/^\\fB--format\\fR/,/^\.P/p' | sed 's/\\-/-/g' |
  grep -oE '\\fB[a-z0-9]+\\fR' | sed 's/\\fB//; s/\\fR//' | words)
[[ $man_format_values == "$written" ]] ||
  fail "the manual's --format names '$man_format_values', --list-formats writes '$written'"

# A filterhost whose --list-formats prints shell syntax: the completions offer it as words and
# run none of it.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
printf '#!/bin/sh\ntouch "%s/ran"\n' "$scratch" >"$scratch/mark"
cat >"$scratch/hostile" <<EOF
#!/bin/sh
printf '%s\t%s\t%s\t%s\n' 'Command' '\$($scratch/mark)' '.x' 'read,write' \
  'Glob' '*' '.y' 'read,write' 'Backticks' '\`$scratch/mark\`,b' '.z' 'write'
EOF
chmod +x "$scratch/mark" "$scratch/hostile"
hostile_sorted=$(printf '%s\n' "\$($scratch/mark)" '*' "\`$scratch/mark\`" | sort | words)

# The bash completion, run as bash runs it for a user typing at a prompt.
complete_words() {
  bash -c '
    source /usr/share/bash-completion/bash_completion
    source "$0"
    COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="${COMP_WORDS[*]}"; COMP_POINT=${#COMP_LINE}
    _filterhost "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    printf "%s\n" "${COMPREPLY[@]}"' "$completion" "$@"
}
if [[ -r /usr/share/bash-completion/bash_completion ]]; then
  offered=$(complete_words "$filterhost" --)
  for option in $help_options; do
    [[ $option == --* ]] || continue
    grep -qx -- "$option=\?" <<<"$offered" || fail "completion does not offer $option (offered: $(words <<<"$offered"))"
  done
  for typed in '' jp; do
    expected=$(printf '%s\n' "${written_values[@]}" | grep "^$typed" | sort | words)
    formats=$(complete_words "$filterhost" --format "$typed" | sort | words)
    [[ $formats == "$expected" ]] || fail "completion of --format '$typed' offers '$formats', --list-formats writes '$expected'"
  done
  formats=$(complete_words /nonexistent/filterhost --format '' | words)
  [[ -z $formats ]] || fail "completion for a program that cannot run offers '$formats'"
  formats=$(complete_words "$scratch/hostile" --format '' | sort | words)
  [[ $formats == "$hostile_sorted" ]] || fail "completion of a hostile list offers '$formats', not '$hostile_sorted'"
  [[ ! -e $scratch/ran ]] || fail "the bash completion ran what --list-formats printed"
  rm -f "$scratch/ran"
else
  echo "manual_test: bash-completion is not installed; completion not checked"
fi

# The zsh completion's --format values, its _arguments and _wanted stood in for, as zsh runs
# it; and zsh reads the file.
zsh_formats() {
  zsh -f -c '
    _arguments() { :; }
    source "$0"
    words=("$1" --format "")
    _wanted() { shift 3; "$@"; }
    compadd() { [[ $1 == -a ]] && print -rl -- "${(@P)2}"; }
    _filterhost_formats' "$zsh_completion" "$1" | sort | words
}
if command -v zsh >/dev/null; then
  zsh -n "$zsh_completion" || fail "zsh cannot read $zsh_completion"
  formats=$(zsh_formats "$filterhost") || fail "zsh completion's --format values fail"
  [[ $formats == "$written_sorted" ]] || fail "zsh completion offers formats '$formats', --list-formats writes '$written_sorted'"
  formats=$(zsh_formats /nonexistent/filterhost) || true
  [[ -z $formats ]] || fail "zsh completion for a program that cannot run offers '$formats'"
  formats=$(zsh_formats "$scratch/hostile") || true
  [[ $formats == "$hostile_sorted" ]] || fail "zsh completion of a hostile list offers '$formats', not '$hostile_sorted'"
  [[ ! -e $scratch/ran ]] || fail "the zsh completion ran what --list-formats printed"
else
  echo "manual_test: zsh is not installed; its completion not checked"
fi
exit $status
