// Registration of the services a login needs. The front end calls it right
// after creating the core object and setting the user, before
// AuthService::Login.
#ifndef BIZ_SERVICE_SERVICE_SETS_H_
#define BIZ_SERVICE_SERVICE_SETS_H_

// Constructs and registers, in this order: auth (2), presence (10), local
// (1050), location (1053), statistics (41), user configuration (22), update
// (1049). False (nothing constructed) when no core object exists.
bool RegisterPreLoginServices();

#endif  // BIZ_SERVICE_SERVICE_SETS_H_
