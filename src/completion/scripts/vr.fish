complete -c vr -w velmor-registry

# vim: set ft=fish :
