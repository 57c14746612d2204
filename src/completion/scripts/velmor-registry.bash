# bash completion for velmor-registry (and vr, when it is an alias of it).
#
#   source <(velmor-registry completion bash)
#
# or save the output as a file in bash-completion's completions folder.

_velmor_registry_complete() {
    local cur="${COMP_WORDS[COMP_CWORD]}"
    local prev=""
    if [ "$COMP_CWORD" -gt 0 ]; then
        prev="${COMP_WORDS[COMP_CWORD-1]}"
    fi
    local words=""
    COMPREPLY=()

    if [ "$COMP_CWORD" -eq 1 ]; then
        words="-v --version -h --help auth completion configure skills update"
    else
        case "${COMP_WORDS[1]}" in
        auth)
            if [ "$COMP_CWORD" -eq 2 ]; then
                words="login status logout -h --help"
            elif [ "${COMP_WORDS[2]}" = "status" ]; then
                words="-h --help --json"
            else
                words="-h --help"
            fi
            ;;
        completion)
            if [ "$COMP_CWORD" -eq 2 ]; then
                words="bash zsh fish powershell -h --help"
            else
                words="-h --help"
            fi
            ;;
        configure)
            words="-h --help"
            ;;
        update)
            words="-h --help --check"
            ;;
        skills)
            case "${COMP_WORDS[2]}" in
            sync)
                if [[ "$cur" == -* ]]; then
                    words="-h --help --mode -i --interactive --dry-run --json"
                elif [ "$prev" = "--mode" ] ||
                    { [ "$prev" = "=" ] && [ "${COMP_WORDS[COMP_CWORD-2]}" = "--mode" ]; }; then
                    # "--mode=co" reaches us as the words "--mode", "=", "co".
                    words="claude codex copilot"
                else
                    # The project directory.
                    compopt -o filenames 2>/dev/null
                    local dir
                    while IFS= read -r dir; do
                        COMPREPLY+=("$dir")
                    done < <(compgen -d -- "$cur")
                    return 0
                fi
                ;;
            show)
                words="-h --help --json"
                ;;
            *)
                words="sync show -h --help"
                ;;
            esac
            ;;
        esac
    fi

    local word
    for word in $words; do
        if [[ "$word" == "$cur"* ]]; then
            COMPREPLY+=("$word")
        fi
    done
    return 0
}

complete -F _velmor_registry_complete velmor-registry vr

# vim: set ft=sh :
