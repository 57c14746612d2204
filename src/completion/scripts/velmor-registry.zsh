#compdef velmor-registry vr
# zsh completion for velmor-registry (and vr, when it is an alias of it).
#
# Save the output as _velmor-registry in a folder of $fpath, or source it
# after compinit:
#
#   source <(velmor-registry completion zsh)

_velmor-registry() {
  local curcontext="$curcontext" state line
  local -a commands
  _arguments -C -A "-*" \
    '(-v --version)'{-v,--version}'[Print version and exit.]' \
    '(-h --help)'{-h,--help}'[Show context-sensitive help.]' \
    '1: :->command' \
    '*:: :->args'
  case $state in
    command)
      commands=(
        'auth:Manage Registry authentication.'
        'completion:Print a shell completion script to stdout.'
        'configure:Interactively configure the CLI, e.g. the Registry base URL.'
        'skills:Manage local skills sync.'
        'update:Download and install the latest release.'
      )
      _describe -t commands 'velmor-registry command' commands
      ;;
    args)
      case $line[1] in
        auth) _velmor-registry_auth ;;
        completion) _velmor-registry_completion ;;
        configure) _velmor-registry_configure ;;
        skills) _velmor-registry_skills ;;
        update) _velmor-registry_update ;;
      esac
      ;;
  esac
}

_velmor-registry_auth() {
  local curcontext="$curcontext" state line
  local -a commands
  _arguments -C -A "-*" \
    '(-h --help)'{-h,--help}'[Show context-sensitive help.]' \
    '1: :->command' \
    '*:: :->args'
  case $state in
    command)
      commands=(
        'login:Log in to the Registry.'
        'status:Show Registry authentication status.'
        'logout:Log out of the Registry.'
      )
      _describe -t commands 'auth command' commands
      ;;
    args)
      case $line[1] in
        status) _velmor-registry_auth_status ;;
        *) _velmor-registry_help_only ;;
      esac
      ;;
  esac
}

_velmor-registry_auth_status() {
  _arguments \
    '(-h --help)'{-h,--help}'[Show context-sensitive help.]' \
    '--json[Print one JSON document on stdout instead of the text.]'
}

_velmor-registry_help_only() {
  _arguments \
    '(-h --help)'{-h,--help}'[Show context-sensitive help.]'
}

_velmor-registry_completion() {
  _arguments \
    '(-h --help)'{-h,--help}'[Show context-sensitive help.]' \
    '1:shell:(bash zsh fish powershell)'
}

_velmor-registry_configure() {
  _arguments \
    '(-h --help)'{-h,--help}'[Show context-sensitive help.]'
}

_velmor-registry_update() {
  _arguments \
    '(-h --help)'{-h,--help}'[Show context-sensitive help.]' \
    '--check[Report whether a newer version is available, without installing it.]'
}

_velmor-registry_skills() {
  local curcontext="$curcontext" state line
  local -a commands
  _arguments -C -A "-*" \
    '(-h --help)'{-h,--help}'[Show context-sensitive help.]' \
    '1: :->command' \
    '*:: :->args'
  case $state in
    command)
      commands=(
        'sync:Sync skills against Velmor Registry service.'
        'show:Show local skills sync settings.'
      )
      _describe -t commands 'skills command' commands
      ;;
    args)
      case $line[1] in
        sync) _velmor-registry_skills_sync ;;
        show) _velmor-registry_skills_show ;;
      esac
      ;;
  esac
}

_velmor-registry_skills_sync() {
  _arguments \
    '(-h --help)'{-h,--help}'[Show context-sensitive help.]' \
    '--mode=[Skills sync mode.]:mode:(claude codex copilot)' \
    '(-i --interactive)'{-i,--interactive}'[Prompt before replacing personal-scope skill link collisions.]' \
    '--dry-run[Show what a sync would do without writing anything.]' \
    '--json[Print one JSON document on stdout instead of the text.]' \
    '1:project directory:_directories'
}

_velmor-registry_skills_show() {
  _arguments \
    '(-h --help)'{-h,--help}'[Show context-sensitive help.]' \
    '--json[Print one JSON document on stdout instead of the text.]'
}

if [ "$funcstack[1]" = "_velmor-registry" ]; then
  _velmor-registry "$@"
else
  compdef _velmor-registry velmor-registry vr
fi

# vim: set ft=zsh :
