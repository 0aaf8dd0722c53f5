#ifndef KOVRENA_CONFIG_PROXY_CONFIG_H
#define KOVRENA_CONFIG_PROXY_CONFIG_H

// Proxy settings of every web request, from the "PROXY." keys. Every caller
// applies them the same way:
//
//   proxy_config proxy;                                   // reads the keys
//   char* grupo = geral.configuracao->BuscaConfiguracaoGrupo("PROXY", false);
//   if (grupo) { proxy.configura(grupo); free(grupo); }
//   if (proxy.habilitado)
//       cliente.setProxy(proxy.host, proxy.porta, proxy.usuario, proxy.senha, proxy.dominio);
//
// The password is a secret: nothing here logs it.
class proxy_config {
public:
    // Reads "PROXY.HOST", "PROXY.PORTA", "PROXY.USUARIO", "PROXY.SENHA"
    // (in the clear) and "PROXY.DOMINIO".
    proxy_config();
    // Only the group text (as configura), no key read: for callers that
    // take the group anyway.
    explicit proxy_config(const char* grupo);
    ~proxy_config();
    proxy_config(const proxy_config&) = delete;
    proxy_config& operator=(const proxy_config&) = delete;

    // Frees the texts; port 0, not enabled.
    void limpa();
    // Clears, then takes the five keys from a group text "NAME=value;...";
    // pieces that are not exactly a name and a non-empty value are ignored.
    // Returns 0.
    int configura(const char* grupo);

    bool habilitado;   // a host or a domain is set
    char* host;        // heap texts, NULL when absent
    int porta;
    char* usuario;
    char* senha;
    char* dominio;     // proxy host when no host is given
};

#endif
