#!/usr/bin/env bash
# filterhost's --help, its manual page and its bash completion agree:
#   manual_test.sh FILTERHOST MAN_PAGE COMPLETION
# Every option --help lists is in the manual's OPTIONS, and every option there is in --help;
# the manual describes the formats --help lists and names --format's values; the completion
# offers the options and the output formats that --help names.
set -euo pipefail
filterhost=$1 man_page=$2 completion=$3
status=0
fail() { echo "manual_test: $*" >&2; status=1; }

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

# The output formats --help names for --format.
expected=$("$filterhost" --help | sed -n 's/.*--format \([a-z0-9|]*\).*/\1/p' | head -n1 | tr '|' '\n' | sort | tr '\n' ' ')

# The manual describes each format --help lists for this build, under FORMATS, and names the
# same values for --format.
# A format's name may be several words ("JPEG XL"): one a line.
help_formats=$("$filterhost" --help | sed -n '/^Formats in this build/,/^$/p' | sed -n 's/^  \([A-Za-z0-9 ]*\):.*/\1/p')
[[ -n $help_formats ]] || fail "--help lists no formats"
man_formats=$(sed -n '/^\.SH FORMATS/,/^\.SH /p' "$man_page" | sed -n 's/^\\fB\([A-Za-z0-9 ]*\)\\fR$/\1/p')
while IFS= read -r format; do
  grep -qx -- "$format" <<<"$man_formats" || fail "$format is in --help but not in the manual's FORMATS"
done <<<"$help_formats"
man_format_values=$(sed -n '/^\\fB--format\\fR/,/^\.P/p' "$man_page" | sed 's/\\-/-/g' |
  grep -oE '\\fB[a-z0-9]+\\fR' | sed 's/\\fB//; s/\\fR//' | sort | tr '\n' ' ')
[[ $man_format_values == "$expected" ]] ||
  fail "the manual's --format names '$man_format_values', --help says '$expected'"

# The completion, run as bash runs it for a user typing at a prompt.
complete_words() {
  bash -c '
    source /usr/share/bash-completion/bash_completion
    source "$1"
    filterhost() { "$0" "$@"; }
    shift
    COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="${COMP_WORDS[*]}"; COMP_POINT=${#COMP_LINE}
    _filterhost filterhost "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    printf "%s\n" "${COMPREPLY[@]}"' "$filterhost" "$completion" "$@"
}
if [[ -r /usr/share/bash-completion/bash_completion ]]; then
  offered=$(complete_words "$filterhost" --)
  for option in $help_options; do
    [[ $option == --* ]] || continue
    grep -qx -- "$option=\?" <<<"$offered" || fail "completion does not offer $option (offered: $(echo $offered))"
  done
  formats=$(complete_words "$filterhost" --format '' | sort | tr '\n' ' ')
  [[ -z $expected || $formats == "$expected" ]] || fail "completion offers formats '$formats', --help says '$expected'"
else
  echo "manual_test: bash-completion is not installed; completion not checked"
fi
# The zsh completion offers the same formats, and zsh reads it.
zsh_completion=$(dirname "$completion")/_filterhost
if [[ -r $zsh_completion ]]; then
  zsh_formats=$(sed -n "s/.*--format=\[[^]]*\]:format:(\([a-z0-9 ]*\)).*/\1/p" "$zsh_completion" | tr ' ' '\n' | sort | tr '\n' ' ')
  [[ -z $expected || $zsh_formats == "$expected" ]] || fail "zsh completion offers formats '$zsh_formats', --help says '$expected'"
  if command -v zsh >/dev/null; then
    zsh -n "$zsh_completion" || fail "zsh cannot read $zsh_completion"
  fi
fi
exit $status
