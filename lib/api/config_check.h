// The check every init call makes that the build's types have the sizes assumed.
#ifndef KP2_API_CONFIG_CHECK_H
#define KP2_API_CONFIG_CHECK_H

int kp_config_ok();

#endif  // KP2_API_CONFIG_CHECK_H
