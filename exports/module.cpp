// The shared module vx_diva: the core's objects, linked with an export list
// that names the three entry points only. Nothing runs on loading or
// unloading the module.
