(function () {
})();