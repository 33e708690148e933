# bash completion for filterhost. The options come from the program's own --help, so the
# completion offers exactly what the installed filterhost takes.

_filterhost() {
    local cur prev words cword
    _init_completion || return

    case $prev in
        --format)
            COMPREPLY=($(compgen -W 'png jpeg bmp tiff gif webp pnm heic avif jxl jp2 j2k' -- "$cur"))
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
