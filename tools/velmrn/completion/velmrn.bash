# bash completion for velmrn: subcommands, options and the --type names.

_velmrn_types() {
    # The names the installed library offers; the list below when the
    # program cannot be asked.
    "${1:-velmrn}" --list-types 2>/dev/null ||
        printf '%s\n' tif gif bmp ps jpg wpg pcx wmf tga pct bmp-rle tif-lzw tif-mh tif-g3 tif-g4
}

_velmrn() {
    local cur prev words cword
    if declare -F _init_completion >/dev/null; then
        _init_completion -n = || return
    else
        cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} words=("${COMP_WORDS[@]}") cword=$COMP_CWORD
    fi
    if ((cword == 1)); then
        mapfile -t COMPREPLY < <(compgen -W 'info convert --help --version --list-types' -- "$cur")
        return
    fi
    local command=${words[1]}
    # --opt=value: one word (-n =), or three when readline splits at "=".
    if [[ $cur == --*=* ]]; then
        prev=${cur%%=*} cur=${cur#*=}
    elif [[ $cur == = ]]; then
        cur=
    elif [[ $prev == = ]] && ((cword > 1)); then
        prev=${words[cword-2]}
    fi
    case $prev in
    --type)
        mapfile -t COMPREPLY < <(compgen -W "$(_velmrn_types "${words[0]}") eps" -- "$cur")
        return ;;
    --depth)
        mapfile -t COMPREPLY < <(compgen -W '1 4 8 24' -- "$cur")
        return ;;
    --rotate)
        mapfile -t COMPREPLY < <(compgen -W '90 180 270' -- "$cur")
        return ;;
    -o | --output-dir)
        mapfile -t COMPREPLY < <(compgen -d -- "$cur")
        return ;;
    --page | --quality | --compression | --crop | --resize | --lut | --sharpen | -j | --jobs | --timeout | --limit)
        return ;;
    esac
    if [[ $cur == -* ]]; then
        local options
        case $command in
        info) options='-v --verbose -h --help --' ;;
        convert)
            options='--type --page --quality --compression --crop --depth --strict --append -n --no-clobber
                -f --force -o --output-dir --flat -j --jobs --timeout -k --keep-going --limit -v --verbose
                -h --help -- --rotate --flip-x --flip-y --resize --gray --invert --lut --bayer-mono
                --halftone-mono --diffusion-mono --bayer-color --diffusion-color --mediancut --popularity
                --sharpen' ;;
        esac
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
        return
    fi
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
}
complete -o filenames -F _velmrn velmrn
