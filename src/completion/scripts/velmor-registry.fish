# fish completion for velmor-registry.
#
#   velmor-registry completion fish | source
#
# or save the output in ~/.config/fish/completions/velmor-registry.fish.

complete -c velmor-registry -f

# True when the first word after the program name that is not a flag is
# "completion".
function __fish_velmor_registry_using_completion
    set -l words (commandline -opc)
    set -e words[1]
    for word in $words
        switch $word
            case '-*'
                continue
            case completion
                return 0
            case '*'
                return 1
        end
    end
    return 1
end

complete -c velmor-registry -n __fish_use_subcommand -a auth -d 'Manage Registry authentication.'
complete -c velmor-registry -n __fish_use_subcommand -a completion -d 'Print a shell completion script to stdout.'
complete -c velmor-registry -n __fish_use_subcommand -a configure -d 'Interactively configure the CLI, e.g. the Registry base URL.'
complete -c velmor-registry -n __fish_use_subcommand -a skills -d 'Manage local skills sync.'
complete -c velmor-registry -n __fish_use_subcommand -a update -d 'Download and install the latest release.'
complete -c velmor-registry -n __fish_use_subcommand -s v -l version -d 'Print version and exit.'
complete -c velmor-registry -n __fish_use_subcommand -s h -l help -d 'Show context-sensitive help.'

complete -c velmor-registry -n '__fish_velmor_registry_using_completion; and not __fish_seen_subcommand_from bash zsh fish powershell' -a 'bash zsh fish powershell'
complete -c velmor-registry -n __fish_velmor_registry_using_completion -s h -l help -d 'Show context-sensitive help.'

complete -c velmor-registry -n '__fish_seen_subcommand_from update' -l check -d 'Report whether a newer version is available, without installing it.'
complete -c velmor-registry -n '__fish_seen_subcommand_from update' -s h -l help -d 'Show context-sensitive help.'

complete -c velmor-registry -n '__fish_seen_subcommand_from configure' -s h -l help -d 'Show context-sensitive help.'

complete -c velmor-registry -n '__fish_seen_subcommand_from auth; and not __fish_seen_subcommand_from login status logout' -a login -d 'Log in to the Registry.'
complete -c velmor-registry -n '__fish_seen_subcommand_from auth; and not __fish_seen_subcommand_from login status logout' -a status -d 'Show Registry authentication status.'
complete -c velmor-registry -n '__fish_seen_subcommand_from auth; and not __fish_seen_subcommand_from login status logout' -a logout -d 'Log out of the Registry.'
complete -c velmor-registry -n '__fish_seen_subcommand_from auth' -s h -l help -d 'Show context-sensitive help.'
complete -c velmor-registry -n '__fish_seen_subcommand_from auth; and __fish_seen_subcommand_from status' -l json -d 'Print one JSON document on stdout instead of the text.'

complete -c velmor-registry -n '__fish_seen_subcommand_from skills; and not __fish_seen_subcommand_from sync show' -a sync -d 'Sync skills against Velmor Registry service.'
complete -c velmor-registry -n '__fish_seen_subcommand_from skills; and not __fish_seen_subcommand_from sync show' -a show -d 'Show local skills sync settings.'
complete -c velmor-registry -n '__fish_seen_subcommand_from skills' -s h -l help -d 'Show context-sensitive help.'
complete -c velmor-registry -n '__fish_seen_subcommand_from skills; and __fish_seen_subcommand_from sync' -s i -l interactive -d 'Prompt before replacing personal-scope skill link collisions.'
complete -c velmor-registry -n '__fish_seen_subcommand_from skills; and __fish_seen_subcommand_from sync' -l mode -x -a 'claude codex copilot' -d 'Skills sync mode.'
complete -c velmor-registry -n '__fish_seen_subcommand_from skills; and __fish_seen_subcommand_from sync' -l dry-run -d 'Show what a sync would do without writing anything.'
complete -c velmor-registry -n '__fish_seen_subcommand_from skills; and __fish_seen_subcommand_from sync show' -l json -d 'Print one JSON document on stdout instead of the text.'
complete -c velmor-registry -n '__fish_seen_subcommand_from skills; and __fish_seen_subcommand_from sync' -a '(__fish_complete_directories (commandline -ct) "Project directory")'

# vim: set ft=fish :
