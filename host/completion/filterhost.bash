# bash completion for filterhost. The options come from the program's own --help and the
# formats from its --list-formats, so the completion offers what the filterhost being
# completed takes.

# The first --format value of each format the filterhost being completed writes, one a line;
# nothing when it cannot say. Its output is data: read field by field, never expanded.
_filterhost_written_formats() {
    local program=${COMP_WORDS[0]} values abilities
    # A leading ~/ as typed, which the shell has not expanded in the word.
    # shellcheck disable=SC2088
    [[ $program == '~/'* ]] && program=$HOME/${program#'~/'}
    while IFS=$'\t' read -r _ values _ abilities _; do
        [[ ,$abilities, == *,write,* ]] && printf '%s\n' "${values%%,*}"
    done < <("$program" --list-formats 2>/dev/null)
}

_filterhost() {
    local cur prev words cword
    _init_completion || return

    case $prev in
        --format)
            # Not through compgen -W, which would expand what the program printed.
            local format
            COMPREPLY=()
            while IFS= read -r format; do
                [[ $format == "$cur"* ]] && COMPREPLY+=("$format")
            done < <(_filterhost_written_formats)
            return
            ;;
        --png-compression)
            COMPREPLY=($(compgen -W 'fast default small' -- "$cur"))
            return
            ;;
        --subsampling)
            COMPREPLY=($(compgen -W '444 422 420' -- "$cur"))
            return
            ;;
        --compression)
            COMPREPLY=($(compgen -W 'none lzw deflate jpeg' -- "$cur"))
            return
            ;;
        --keep)
            # A comma-separated list: complete the word after the last comma.
            local kinds='icc exif xmp iptc comment resolution'
            [[ $cur == *,* ]] || kinds+=' none'
            COMPREPLY=($(compgen -P "${cur%"${cur##*,}"}" -W "$kinds" -- "${cur##*,}"))
            compopt -o nospace
            return
            ;;
        --module)
            _filedir '@(so|dll)'
            return
            ;;
        -o | --output)
            _filedir
            return
            ;;
        --quality | --max-pixels | --max-memory | --background | -j | --jobs)
            return
            ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '$(_parse_help "$1")' -- "$cur"))
        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
        return
    fi
    _filedir
}
complete -F _filterhost filterhost
